find_package(Qt5 5.15 REQUIRED COMPONENTS LinguistTools)
target_compile_definitions(${TEST_TARGET} PRIVATE
    VANTLE_RCC="$<TARGET_FILE:Qt5::rcc>"
    VANTLE_LRELEASE="$<TARGET_FILE:Qt5::lrelease>")
