# The helper is copied into fixture bundles and reads its configuration from
# the installer data the test writes there: nothing is compiled in.
if(NOT TARGET vantle_toolhelper)
    add_executable(vantle_toolhelper ${CMAKE_CURRENT_SOURCE_DIR}/core/toolhelper.cpp)
    target_link_libraries(vantle_toolhelper PRIVATE vantlecore)
endif()
add_dependencies(${TEST_TARGET} vantle_toolhelper)
target_compile_definitions(${TEST_TARGET} PRIVATE
    TOOL_HELPER="$<TARGET_FILE:vantle_toolhelper>"
    VANTLE_RCC="$<TARGET_FILE:Qt5::rcc>")
