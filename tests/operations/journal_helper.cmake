# The program that keeps a journal of kept-aside files in a process of its own,
# for tests that end it where a run would be killed. Included by the tests
# that use it.
vantle_test_helper(vantle_journal_helper JOURNAL_HELPER ${CMAKE_CURRENT_LIST_DIR}/journal_helper.cpp)
