# Listing, single items and the jobs once under valgrind (the job on a pool thread included).
include(${CMAKE_CURRENT_SOURCE_DIR}/archive/valgrind.cmake)
vantle_archive_valgrind_test(listarchive_valgrind listsOtherFormats extractsItemIntoDevice listJobOnThreadPool
    extractItemJob)
