# The helper runs from a fake maintenance-tool bundle that each test builds in
# its own temporary folder; its configuration is compiled in.
if(NOT TARGET vantle_corehelper)
    add_executable(vantle_corehelper
        ${CMAKE_CURRENT_SOURCE_DIR}/core/corehelper.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/core/data/corehelper.qrc)
    target_link_libraries(vantle_corehelper PRIVATE vantlecore)
endif()
add_dependencies(${TEST_TARGET} vantle_corehelper)
target_compile_definitions(${TEST_TARGET} PRIVATE
    CORE_HELPER="$<TARGET_FILE:vantle_corehelper>"
    VANTLE_RCC="$<TARGET_FILE:Qt5::rcc>")
