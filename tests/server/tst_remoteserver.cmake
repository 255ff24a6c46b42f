# Preloaded into a server to hold it right after its socket starts listening.
vantle_test_preload(vantle_hold_after_listen HOLD_AFTER_LISTEN ${CMAKE_CURRENT_LIST_DIR}/holdafterlisten.cpp)
