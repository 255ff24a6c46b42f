# The library's start-up in a process of its own, with a 7-Zip plug-in path of the test's choice.
add_executable(init_helper ${CMAKE_CURRENT_SOURCE_DIR}/${TEST_AREA}/init_helper.cpp)
target_link_libraries(init_helper PRIVATE vantlecore)
add_dependencies(${TEST_TARGET} init_helper)
target_compile_definitions(${TEST_TARGET} PRIVATE INIT_HELPER="$<TARGET_FILE:init_helper>")
