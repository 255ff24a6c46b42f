# A helper that creates an archive in a process of its own, as an unprivileged user when run as root.
vantle_test_helper(create_helper CREATE_HELPER ${CMAKE_CURRENT_SOURCE_DIR}/${TEST_AREA}/create_helper.cpp)

# Creation once under valgrind: the update callback's properties, streams and reference counts.
include(${CMAKE_CURRENT_SOURCE_DIR}/archive/valgrind.cmake)
vantle_archive_valgrind_test(createarchive_valgrind passesThe7zCommand readsBackIdentically)
