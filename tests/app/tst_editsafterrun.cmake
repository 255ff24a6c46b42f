include(${CMAKE_CURRENT_SOURCE_DIR}/app/endtoendfixture.cmake)
# Preloaded into a run to kill it right after it renames a file to a name.
vantle_test_preload(vantle_kill_after_rename KILL_AFTER_RENAME ${CMAKE_CURRENT_LIST_DIR}/killafterrename.cpp)
