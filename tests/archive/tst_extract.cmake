# A helper that extracts in a process of its own (run under other time zones).
vantle_test_helper(extract_helper EXTRACT_HELPER ${CMAKE_CURRENT_SOURCE_DIR}/${TEST_AREA}/extract_helper.cpp)

# The facade once under valgrind: a wrong interface layout or reference count shows as invalid reads
# or writes long before it crashes.
find_program(VALGRIND_PROGRAM valgrind)
if(NOT VALGRIND_PROGRAM)
    message(WARNING "valgrind not found: the archive facade is not checked under valgrind")
else()
    add_test(NAME ${TEST_AREA}.extract_valgrind
        COMMAND ${VALGRIND_PROGRAM} --error-exitcode=1 --leak-check=no --quiet
            --suppressions=${CMAKE_CURRENT_SOURCE_DIR}/${TEST_AREA}/valgrind.supp
            $<TARGET_FILE:${TEST_TARGET}> extractsTreeWithModesTimesAndLinks otherFormats)
    set_tests_properties(${TEST_AREA}.extract_valgrind PROPERTIES
        LABELS ${TEST_AREA}
        TIMEOUT 600
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
