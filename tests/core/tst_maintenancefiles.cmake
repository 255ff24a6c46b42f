# The helper runs from a fake maintenance-tool bundle that each test builds in
# its own temporary folder; its configuration is compiled in.
vantle_test_helper(vantle_corehelper CORE_HELPER
    ${CMAKE_CURRENT_SOURCE_DIR}/core/corehelper.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/data/corehelper.qrc)
target_compile_definitions(${TEST_TARGET} PRIVATE VANTLE_RCC="$<TARGET_FILE:Qt5::rcc>")
# Journals that a killed run of a maintenance tool left.
include(${CMAKE_CURRENT_SOURCE_DIR}/operations/journal_helper.cmake)
