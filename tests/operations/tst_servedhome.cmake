# The operations run as the unprivileged test user through a debug server; a
# second process of the user's races them.
include(${CMAKE_CURRENT_LIST_DIR}/operation_helper.cmake)
vantle_test_helper(vantle_swap_helper SWAP_HELPER ${CMAKE_CURRENT_LIST_DIR}/swap_helper.cpp)
vantle_test_preload(vantle_hold_new_name HOLD_NEW_NAME ${CMAKE_CURRENT_LIST_DIR}/holdnewname.cpp)
