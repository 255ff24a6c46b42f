# The operations run as the unprivileged test user through a debug server.
include(${CMAKE_CURRENT_LIST_DIR}/operation_helper.cmake)
