# The sample installer (made by the sample's custom command) against a bare
# QWizard program built here.
add_executable(bare_wizard ${CMAKE_CURRENT_SOURCE_DIR}/bare_wizard.cpp)
target_link_libraries(bare_wizard PRIVATE Qt5::Widgets)
add_dependencies(${name} bare_wizard sample)
target_compile_definitions(${name} PRIVATE
    VANTLE_BARE_WIZARD="$<TARGET_FILE:bare_wizard>"
    VANTLE_SAMPLE_INSTALLER="${CMAKE_BINARY_DIR}/sample/Sample.app/Contents/MacOS/Sample")
