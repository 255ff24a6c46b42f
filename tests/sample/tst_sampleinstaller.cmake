# The maker runs in the test, on the sample product of the source tree; the
# sample installer that the build makes is copied out of the build.
add_dependencies(${TEST_TARGET} makesample sample)
target_link_libraries(${TEST_TARGET} PRIVATE Qt5::Xml)
target_compile_definitions(${TEST_TARGET} PRIVATE
    VANTLE_MAKESAMPLE="$<TARGET_FILE:makesample>"
    VANTLE_SAMPLE_SOURCE="${PROJECT_SOURCE_DIR}/sample"
    VANTLE_SAMPLE_BUILT="${PROJECT_BINARY_DIR}/sample"
    VANTLE_SOURCE_ROOT="${PROJECT_SOURCE_DIR}"
    VANTLE_BUILD_ROOT="${PROJECT_BINARY_DIR}")
