# The unprivileged client runs as the elevation helper (made by the
# adminauthorization test's lines).
add_dependencies(${TEST_TARGET} vantle_elevation_helper)
target_compile_definitions(${TEST_TARGET} PRIVATE ELEVATION_HELPER="$<TARGET_FILE:vantle_elevation_helper>")
