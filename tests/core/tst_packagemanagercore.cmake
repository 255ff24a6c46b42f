# The helper that runs a core in a second process, as another user too.
include(${CMAKE_CURRENT_SOURCE_DIR}/core/tst_maintenancefiles.cmake)
