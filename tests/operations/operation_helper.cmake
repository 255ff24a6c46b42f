# The program that runs an operation in a process of its own, optionally as
# the unprivileged test user. Included by the tests that use it.
vantle_test_helper(vantle_operation_helper OPERATION_HELPER ${CMAKE_CURRENT_LIST_DIR}/operation_helper.cpp)
