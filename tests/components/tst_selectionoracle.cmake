# The plain reference forms the oracle compares the selection with.
target_sources(${TEST_TARGET} PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/components/selectionreference.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/components/selectionreference.h)
