# The shared tool fixture compares folders; it also compiles resources.
target_compile_definitions(${TEST_TARGET} PRIVATE VANTLE_RCC="$<TARGET_FILE:Qt5::rcc>")
