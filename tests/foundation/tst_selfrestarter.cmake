add_executable(vantle_restarthelper ${CMAKE_CURRENT_SOURCE_DIR}/foundation/restarthelper.cpp)
target_link_libraries(vantle_restarthelper PRIVATE vantlecore)
add_dependencies(${TEST_TARGET} vantle_restarthelper)
target_compile_definitions(${TEST_TARGET} PRIVATE RESTART_HELPER="$<TARGET_FILE:vantle_restarthelper>")
