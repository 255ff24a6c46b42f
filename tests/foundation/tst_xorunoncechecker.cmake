# The second process of the run-once tests: a program of its own, so that two
# instances of the same executable can meet.
set(helper ${TEST_TARGET}_helper)
add_executable(${helper} ${CMAKE_CURRENT_LIST_DIR}/runoncehelper.cpp)
target_link_libraries(${helper} PRIVATE vantlecore)
target_compile_definitions(${TEST_TARGET} PRIVATE RUNONCE_HELPER="$<TARGET_FILE:${helper}>")
add_dependencies(${TEST_TARGET} ${helper})
