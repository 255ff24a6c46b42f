# The maker runs in the test, on the sample product of the source tree.
add_dependencies(${TEST_TARGET} makesample)
target_link_libraries(${TEST_TARGET} PRIVATE Qt5::Xml)
target_compile_definitions(${TEST_TARGET} PRIVATE
    VANTLE_MAKESAMPLE="$<TARGET_FILE:makesample>"
    VANTLE_SAMPLE_SOURCE="${PROJECT_SOURCE_DIR}/sample")
