# The second process of the run-once tests: a program of its own, so that two
# instances of the same executable can meet.
vantle_test_helper(${TEST_TARGET}_helper RUNONCE_HELPER ${CMAKE_CURRENT_LIST_DIR}/runoncehelper.cpp)
