# The installation runs from a fixture installer bundle around a copy of the
# benchmark itself.
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/core)
target_compile_definitions(${name} PRIVATE VANTLE_RCC="$<TARGET_FILE:Qt5::rcc>")
# The elevated mode runs the real installer, as a user would.
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(${name} PRIVATE VANTLE_EXECUTABLE="$<TARGET_FILE:vantle>")
add_dependencies(${name} vantle)
