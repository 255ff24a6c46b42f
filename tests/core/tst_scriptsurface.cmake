target_compile_definitions(${TEST_TARGET} PRIVATE VANTLE_RCC="$<TARGET_FILE:Qt5::rcc>")
