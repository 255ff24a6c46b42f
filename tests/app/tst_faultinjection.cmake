include(${CMAKE_CURRENT_SOURCE_DIR}/app/endtoendfixture.cmake)
# Preloaded into a run to refuse new files of a name, as a full disk does.
vantle_test_preload(vantle_fail_create FAIL_CREATE ${CMAKE_CURRENT_LIST_DIR}/failcreate.cpp)
