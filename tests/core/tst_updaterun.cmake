include(${CMAKE_CURRENT_SOURCE_DIR}/core/toolhelper.cmake)
