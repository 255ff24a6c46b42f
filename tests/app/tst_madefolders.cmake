include(${CMAKE_CURRENT_SOURCE_DIR}/app/endtoendfixture.cmake)
