include(${CMAKE_CURRENT_LIST_DIR}/journal_helper.cmake)
