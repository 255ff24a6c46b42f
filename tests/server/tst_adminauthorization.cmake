# The program the tests run as an unprivileged user: it asks for administrator
# rights and, started again through sudo, serves as the privileged server.
add_executable(vantle_elevation_helper ${CMAKE_CURRENT_LIST_DIR}/elevationhelper.cpp)
target_link_libraries(vantle_elevation_helper PRIVATE vantlecore)
add_dependencies(${TEST_TARGET} vantle_elevation_helper)
target_compile_definitions(${TEST_TARGET} PRIVATE ELEVATION_HELPER="$<TARGET_FILE:vantle_elevation_helper>")
