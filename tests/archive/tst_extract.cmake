# A helper that extracts in a process of its own (run under other time zones).
vantle_test_helper(extract_helper EXTRACT_HELPER ${CMAKE_CURRENT_SOURCE_DIR}/${TEST_AREA}/extract_helper.cpp)

# The facade once under valgrind.
include(${CMAKE_CURRENT_SOURCE_DIR}/archive/valgrind.cmake)
vantle_archive_valgrind_test(extract_valgrind extractsTreeWithModesTimesAndLinks otherFormats)
