include(${CMAKE_CURRENT_LIST_DIR}/operation_helper.cmake)
