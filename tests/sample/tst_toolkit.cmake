# The guide's toolkit example goes through the maker along every road the
# guide prints, as a new user and as root through sudo.
add_dependencies(${TEST_TARGET} makesample)
target_link_libraries(${TEST_TARGET} PRIVATE Qt5::Xml)
target_compile_definitions(${TEST_TARGET} PRIVATE
    VANTLE_MAKESAMPLE="$<TARGET_FILE:makesample>"
    VANTLE_SOURCE_ROOT="${PROJECT_SOURCE_DIR}"
    VANTLE_BUILD_ROOT="${PROJECT_BINARY_DIR}")
