# The guide's example product goes through the maker and its bundle runs as
# a new user with the sources and the build hidden.
add_dependencies(${TEST_TARGET} makesample)
target_link_libraries(${TEST_TARGET} PRIVATE Qt5::Xml)
target_compile_definitions(${TEST_TARGET} PRIVATE
    VANTLE_MAKESAMPLE="$<TARGET_FILE:makesample>"
    VANTLE_SOURCE_ROOT="${PROJECT_SOURCE_DIR}"
    VANTLE_BUILD_ROOT="${PROJECT_BINARY_DIR}")
