# Two libraries that pretend to be the 7-Zip plug-in: one with the old interface layout, one without
# module properties. Both must be refused.
add_library(fake7z_oldabi MODULE ${CMAKE_CURRENT_SOURCE_DIR}/${TEST_AREA}/fake7zplugin.cpp)
target_compile_definitions(fake7z_oldabi PRIVATE FAKE_INTERFACE_TYPE=1)
add_library(fake7z_noprops MODULE ${CMAKE_CURRENT_SOURCE_DIR}/${TEST_AREA}/fake7zplugin.cpp)
target_compile_definitions(fake7z_noprops PRIVATE FAKE_INTERFACE_TYPE=0 FAKE_NO_MODULE_PROP)
add_library(fake7z_noformats MODULE ${CMAKE_CURRENT_SOURCE_DIR}/${TEST_AREA}/fake7zplugin.cpp)
target_compile_definitions(fake7z_noformats PRIVATE FAKE_INTERFACE_TYPE=0)
add_dependencies(${TEST_TARGET} fake7z_oldabi fake7z_noprops fake7z_noformats)
target_compile_definitions(${TEST_TARGET} PRIVATE
    FAKE7Z_OLDABI="$<TARGET_FILE:fake7z_oldabi>"
    FAKE7Z_NOPROPS="$<TARGET_FILE:fake7z_noprops>"
    FAKE7Z_NOFORMATS="$<TARGET_FILE:fake7z_noformats>")
