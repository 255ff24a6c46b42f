# The same helper and definitions as the maintenance files test.
include(${CMAKE_CURRENT_SOURCE_DIR}/core/tst_maintenancefiles.cmake)
