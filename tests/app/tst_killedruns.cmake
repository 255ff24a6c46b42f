include(${CMAKE_CURRENT_SOURCE_DIR}/app/endtoendfixture.cmake)
# Preloaded into a run to kill it right after it renames a file to a name.
vantle_test_preload(vantle_kill_after_rename KILL_AFTER_RENAME ${CMAKE_CURRENT_LIST_DIR}/killafterrename.cpp)
# Its kill sweeps are many runs each: on a busy machine the whole program, and
# its longest sweep, outgrew ten minutes.
set_tests_properties(${TEST_NAME} PROPERTIES
    TIMEOUT 1800
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTEST_FUNCTION_TIMEOUT=900000;VANTLE_EXECUTABLE=$<TARGET_FILE:vantle>")
