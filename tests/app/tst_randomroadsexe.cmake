include(${CMAKE_CURRENT_SOURCE_DIR}/app/endtoendfixture.cmake)
# The generator, the checks and the shrinking of the operations' random roads.
target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/operations)
