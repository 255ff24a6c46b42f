# The helper is copied into fixture bundles and reads its configuration from
# the installer data the test writes there: nothing is compiled in.
vantle_test_helper(vantle_toolhelper TOOL_HELPER ${CMAKE_CURRENT_SOURCE_DIR}/core/toolhelper.cpp)
target_compile_definitions(${TEST_TARGET} PRIVATE VANTLE_RCC="$<TARGET_FILE:Qt5::rcc>")
