# The program that runs an operation in a process of its own, optionally as
# the unprivileged test user. Included by the tests that use it.
if(NOT TARGET vantle_operation_helper)
    add_executable(vantle_operation_helper ${CMAKE_CURRENT_LIST_DIR}/operation_helper.cpp)
    target_link_libraries(vantle_operation_helper PRIVATE vantlecore)
endif()
add_dependencies(${TEST_TARGET} vantle_operation_helper)
target_compile_definitions(${TEST_TARGET} PRIVATE OPERATION_HELPER="$<TARGET_FILE:vantle_operation_helper>")
