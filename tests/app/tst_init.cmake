# The library's start-up in a process of its own, with a 7-Zip plug-in path of the test's choice.
vantle_test_helper(init_helper INIT_HELPER ${CMAKE_CURRENT_SOURCE_DIR}/${TEST_AREA}/init_helper.cpp)
