# A helper that creates an archive in a process of its own, as an unprivileged user when run as root.
vantle_test_helper(create_helper CREATE_HELPER ${CMAKE_CURRENT_SOURCE_DIR}/${TEST_AREA}/create_helper.cpp)

# Creation once under valgrind: the update callback's properties, streams and reference counts.
find_program(VALGRIND_PROGRAM valgrind)
if(VALGRIND_PROGRAM)
    add_test(NAME ${TEST_AREA}.createarchive_valgrind
        COMMAND ${VALGRIND_PROGRAM} --error-exitcode=1 --leak-check=no --quiet
            --suppressions=${CMAKE_CURRENT_SOURCE_DIR}/${TEST_AREA}/valgrind.supp
            $<TARGET_FILE:${TEST_TARGET}> passesThe7zCommand readsBackIdentically)
    set_tests_properties(${TEST_AREA}.createarchive_valgrind PROPERTIES
        LABELS ${TEST_AREA}
        TIMEOUT 600
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
