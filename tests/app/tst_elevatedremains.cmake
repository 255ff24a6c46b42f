include(${CMAKE_CURRENT_SOURCE_DIR}/app/endtoendfixture.cmake)
# Preloaded into a run and, through sudo, into its privileged server, to end
# the server right after one of its file-system steps.
vantle_test_preload(vantle_kill_after_rename KILL_AFTER_RENAME ${CMAKE_CURRENT_LIST_DIR}/killafterrename.cpp)
set_tests_properties(${TEST_NAME} PROPERTIES TIMEOUT 1800)
