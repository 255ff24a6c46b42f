# The sample installer (made by the sample's custom command) against a bare
# QWizard program built here; both closed on their first page by the same
# plug-in, found below the plug-in folder given to them.
add_executable(bare_wizard ${CMAKE_CURRENT_SOURCE_DIR}/bare_wizard.cpp)
target_link_libraries(bare_wizard PRIVATE Qt5::Widgets)
add_library(firstpagecloser MODULE ${CMAKE_CURRENT_SOURCE_DIR}/firstpagecloser.cpp)
target_link_libraries(firstpagecloser PRIVATE Qt5::Widgets)
set_target_properties(firstpagecloser PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/benchplugins/generic)
add_dependencies(${name} bare_wizard firstpagecloser sample)
target_compile_definitions(${name} PRIVATE
    VANTLE_BARE_WIZARD="$<TARGET_FILE:bare_wizard>"
    VANTLE_BENCH_PLUGINS="${CMAKE_CURRENT_BINARY_DIR}/benchplugins"
    VANTLE_SAMPLE_INSTALLER="${CMAKE_BINARY_DIR}/sample/Sample.app/Contents/MacOS/Sample")
