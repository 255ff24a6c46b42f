# The test copies itself into an installer bundle whose data it writes: the
# configuration goes in as a compiled resource tree.
target_compile_definitions(${TEST_TARGET} PRIVATE VANTLE_RCC="$<TARGET_FILE:Qt5::rcc>")
