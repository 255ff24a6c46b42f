# The real installer in a fixture bundle (tests/core/toolfixture.h), walked to
# its component page by a plug-in that it loads from the plug-in folder given
# to it.
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/core)
add_library(componentpagereacher MODULE ${CMAKE_CURRENT_SOURCE_DIR}/componentpagereacher.cpp)
target_link_libraries(componentpagereacher PRIVATE Qt5::Widgets)
set_target_properties(componentpagereacher PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/benchplugins/generic)
add_dependencies(${name} componentpagereacher vantle)
target_compile_definitions(${name} PRIVATE
    VANTLE_RCC="$<TARGET_FILE:Qt5::rcc>"
    VANTLE_INSTALLER="$<TARGET_FILE:vantle>"
    VANTLE_BENCH_PLUGINS="${CMAKE_CURRENT_BINARY_DIR}/benchplugins")
