# The helper is copied into fixture installer bundles and runs the
# installation there, from the installer data the test writes.
if(NOT TARGET vantle_installhelper)
    add_executable(vantle_installhelper ${CMAKE_CURRENT_SOURCE_DIR}/core/installhelper.cpp)
    target_link_libraries(vantle_installhelper PRIVATE vantlecore)
endif()
add_dependencies(${TEST_TARGET} vantle_installhelper)
target_compile_definitions(${TEST_TARGET} PRIVATE
    INSTALL_HELPER="$<TARGET_FILE:vantle_installhelper>"
    VANTLE_RCC="$<TARGET_FILE:Qt5::rcc>")
