# The helper is copied into fixture installer bundles and runs the
# installation there, from the installer data the test writes.
vantle_test_helper(vantle_installhelper INSTALL_HELPER ${CMAKE_CURRENT_SOURCE_DIR}/core/installhelper.cpp)
target_compile_definitions(${TEST_TARGET} PRIVATE VANTLE_RCC="$<TARGET_FILE:Qt5::rcc>")
