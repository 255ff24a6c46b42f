# A core resets from the installer's configuration, which an installer
# carries at this resource path.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ui/tabcontroller.qrc)
