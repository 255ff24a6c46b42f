# The maker makes the sample product with the maintenance tool's executable
# in it, again with a newer one, and the installed tool updates itself.
add_dependencies(${TEST_TARGET} makesample)
target_link_libraries(${TEST_TARGET} PRIVATE Qt5::Xml)
target_compile_definitions(${TEST_TARGET} PRIVATE
    VANTLE_MAKESAMPLE="$<TARGET_FILE:makesample>"
    VANTLE_SAMPLE_SOURCE="${PROJECT_SOURCE_DIR}/sample"
    VANTLE_SOURCE_ROOT="${PROJECT_SOURCE_DIR}"
    VANTLE_BUILD_ROOT="${PROJECT_BINARY_DIR}")
# Preloaded into an update to kill it right after one of its file steps.
vantle_test_preload(vantle_kill_after_rename KILL_AFTER_RENAME ${PROJECT_SOURCE_DIR}/tests/app/killafterrename.cpp)
