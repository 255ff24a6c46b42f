include(${CMAKE_CURRENT_SOURCE_DIR}/app/endtoendfixture.cmake)
# Preloaded into a run and, through sudo, into its privileged server, to end
# the server, the run or both right after one of the server's steps.
vantle_test_preload(vantle_kill_after_rename KILL_AFTER_RENAME ${CMAKE_CURRENT_LIST_DIR}/killafterrename.cpp)
# Its rows are one test function: each a killed run and the next start.
set_tests_properties(${TEST_NAME} PROPERTIES
    TIMEOUT 900
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTEST_FUNCTION_TIMEOUT=900000;VANTLE_EXECUTABLE=$<TARGET_FILE:vantle>")
