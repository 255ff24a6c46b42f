include(${CMAKE_CURRENT_SOURCE_DIR}/app/endtoendfixture.cmake)
include(${CMAKE_CURRENT_SOURCE_DIR}/operations/journal_helper.cmake)
