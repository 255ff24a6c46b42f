# The roads' runs are the real executable's, from installers the maker makes
# and a repository served by the tests' server.
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/app ${CMAKE_SOURCE_DIR}/tests/operations)
target_link_libraries(${name} PRIVATE Qt5::Xml)
add_dependencies(${name} vantle makesample)
target_compile_definitions(${name} PRIVATE
    VANTLE_EXECUTABLE="$<TARGET_FILE:vantle>"
    VANTLE_MAKESAMPLE="$<TARGET_FILE:makesample>"
    VANTLE_RCC="$<TARGET_FILE:Qt5::rcc>"
    VANTLE_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}/tests/app")
