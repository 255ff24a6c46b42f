vantle_test_helper(vantle_loghelper LOG_HELPER ${CMAKE_CURRENT_SOURCE_DIR}/foundation/loghelper.cpp)
