# What a test that uses endtoendfixture.h needs: the installers are made at
# run time by the build-time maker around the built executable.
add_dependencies(${TEST_TARGET} makesample)
target_link_libraries(${TEST_TARGET} PRIVATE Qt5::Xml)
target_compile_definitions(${TEST_TARGET} PRIVATE
    VANTLE_MAKESAMPLE="$<TARGET_FILE:makesample>"
    VANTLE_RCC="$<TARGET_FILE:Qt5::rcc>")
