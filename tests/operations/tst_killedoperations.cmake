include(${CMAKE_CURRENT_LIST_DIR}/operation_helper.cmake)
# Preloaded into the helper to kill it after one of its file-system steps.
vantle_test_preload(vantle_kill_after_rename KILL_AFTER_RENAME ${CMAKE_CURRENT_LIST_DIR}/../app/killafterrename.cpp)
