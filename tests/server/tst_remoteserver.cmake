# Preloaded into a server to hold it right after its socket starts listening.
if(NOT TARGET vantle_hold_after_listen)
    add_library(vantle_hold_after_listen MODULE ${CMAKE_CURRENT_LIST_DIR}/holdafterlisten.cpp)
    target_link_libraries(vantle_hold_after_listen PRIVATE ${CMAKE_DL_LIBS})
endif()
add_dependencies(${TEST_TARGET} vantle_hold_after_listen)
target_compile_definitions(${TEST_TARGET} PRIVATE HOLD_AFTER_LISTEN="$<TARGET_FILE:vantle_hold_after_listen>")
