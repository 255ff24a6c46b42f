# Listing, single items and the jobs once under valgrind (the job on a pool thread included).
find_program(VALGRIND_PROGRAM valgrind)
if(VALGRIND_PROGRAM)
    add_test(NAME ${TEST_AREA}.listarchive_valgrind
        COMMAND ${VALGRIND_PROGRAM} --error-exitcode=1 --leak-check=no --quiet
            --suppressions=${CMAKE_CURRENT_SOURCE_DIR}/${TEST_AREA}/valgrind.supp
            $<TARGET_FILE:${TEST_TARGET}> listsOtherFormats extractsItemIntoDevice listJobOnThreadPool extractItemJob)
    set_tests_properties(${TEST_AREA}.listarchive_valgrind PROPERTIES
        LABELS ${TEST_AREA}
        TIMEOUT 600
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
