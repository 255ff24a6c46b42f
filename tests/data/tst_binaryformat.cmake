# Two meta resources for the complete data file: compiled resource trees made by
# rcc --binary, exactly what an installer's data carries.
set(_vantle_meta_dir ${CMAKE_CURRENT_BINARY_DIR}/${TEST_AREA}_metadata)
set(_vantle_meta_outputs)
foreach(_tree first second)
    file(GLOB _tree_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/metadata/${_tree}/*
        ${CMAKE_CURRENT_LIST_DIR}/metadata/${_tree}/*/*)
    add_custom_command(
        OUTPUT ${_vantle_meta_dir}/${_tree}.rcc
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_vantle_meta_dir}
        COMMAND Qt5::rcc --binary -o ${_vantle_meta_dir}/${_tree}.rcc
            ${CMAKE_CURRENT_LIST_DIR}/metadata/${_tree}/${_tree}.qrc
        DEPENDS ${_tree_files}
        VERBATIM)
    list(APPEND _vantle_meta_outputs ${_vantle_meta_dir}/${_tree}.rcc)
endforeach()
add_custom_target(${TEST_TARGET}_metadata DEPENDS ${_vantle_meta_outputs})
add_dependencies(${TEST_TARGET} ${TEST_TARGET}_metadata)
target_compile_definitions(${TEST_TARGET} PRIVATE VANTLE_META_DIR="${_vantle_meta_dir}")
target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# The reader's fuzz target, where the compiler has libFuzzer (clang); other
# toolchains build everything else as usual.
include(${PROJECT_SOURCE_DIR}/fuzz/fuzz.cmake)
