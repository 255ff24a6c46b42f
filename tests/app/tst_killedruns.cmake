include(${CMAKE_CURRENT_SOURCE_DIR}/app/endtoendfixture.cmake)
# Preloaded into a run to kill it right after it renames a file to a name.
if(NOT TARGET vantle_kill_after_rename)
    add_library(vantle_kill_after_rename MODULE ${CMAKE_CURRENT_LIST_DIR}/killafterrename.cpp)
    target_link_libraries(vantle_kill_after_rename PRIVATE ${CMAKE_DL_LIBS})
endif()
add_dependencies(${TEST_TARGET} vantle_kill_after_rename)
target_compile_definitions(${TEST_TARGET} PRIVATE KILL_AFTER_RENAME="$<TARGET_FILE:vantle_kill_after_rename>")
