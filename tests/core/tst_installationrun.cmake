# The tool fixture that makes the test's archives also knows how to make
# installers, with Qt's resource compiler.
target_compile_definitions(${TEST_TARGET} PRIVATE VANTLE_RCC="$<TARGET_FILE:Qt5::rcc>")
