# The installation is made by a fixture installer bundle around a copy of the
# benchmark itself; its maintenance tool is then the real executable.
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/core)
add_dependencies(${name} vantle)
target_compile_definitions(${name} PRIVATE
    VANTLE_RCC="$<TARGET_FILE:Qt5::rcc>"
    VANTLE_INSTALLER="$<TARGET_FILE:vantle>")
