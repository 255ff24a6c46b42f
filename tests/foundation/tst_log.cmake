add_executable(vantle_loghelper ${CMAKE_CURRENT_SOURCE_DIR}/foundation/loghelper.cpp)
target_link_libraries(vantle_loghelper PRIVATE vantlecore)
add_dependencies(${TEST_TARGET} vantle_loghelper)
target_compile_definitions(${TEST_TARGET} PRIVATE
    LOG_HELPER="$<TARGET_FILE:vantle_loghelper>"
    LOG_HELPER_SOURCE="${CMAKE_CURRENT_SOURCE_DIR}/foundation/loghelper.cpp")
