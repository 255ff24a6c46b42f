# vantle_archive_valgrind_test(NAME FUNCTION...): the test TEST_TARGET once
# more, as the test TEST_AREA.NAME, running only the given test functions
# under valgrind. A wrong interface layout or reference count in the archive
# facade shows there as invalid reads or writes long before it crashes.
function(vantle_archive_valgrind_test name)
    find_program(VALGRIND_PROGRAM valgrind)
    if(NOT VALGRIND_PROGRAM)
        message(WARNING "valgrind not found: ${TEST_AREA}.${name} does not run")
        return()
    endif()
    add_test(NAME ${TEST_AREA}.${name}
        COMMAND ${VALGRIND_PROGRAM} --error-exitcode=1 --leak-check=no --quiet
            --suppressions=${CMAKE_CURRENT_SOURCE_DIR}/${TEST_AREA}/valgrind.supp
            $<TARGET_FILE:${TEST_TARGET}> ${ARGN})
    set_tests_properties(${TEST_AREA}.${name} PROPERTIES
        LABELS ${TEST_AREA}
        TIMEOUT 600
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
