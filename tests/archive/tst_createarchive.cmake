# A helper that creates an archive in a process of its own, as an unprivileged user when run as root.
add_executable(create_helper ${CMAKE_CURRENT_SOURCE_DIR}/${TEST_AREA}/create_helper.cpp)
target_link_libraries(create_helper PRIVATE vantlecore)
add_dependencies(${TEST_TARGET} create_helper)
target_compile_definitions(${TEST_TARGET} PRIVATE CREATE_HELPER="$<TARGET_FILE:create_helper>")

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
