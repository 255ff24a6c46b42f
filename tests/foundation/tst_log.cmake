vantle_test_helper(vantle_loghelper LOG_HELPER ${CMAKE_CURRENT_SOURCE_DIR}/foundation/loghelper.cpp)
target_compile_definitions(${TEST_TARGET} PRIVATE
    LOG_HELPER_SOURCE="${CMAKE_CURRENT_SOURCE_DIR}/foundation/loghelper.cpp")
