include(${CMAKE_CURRENT_SOURCE_DIR}/core/toolhelper.cmake)
include(${CMAKE_CURRENT_SOURCE_DIR}/operations/journal_helper.cmake)
