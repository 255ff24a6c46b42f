target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/operations)
