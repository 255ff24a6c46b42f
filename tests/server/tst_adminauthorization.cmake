# The program the tests run as an unprivileged user: it asks for administrator
# rights and, started again through sudo, serves as the privileged server.
vantle_test_helper(vantle_elevation_helper ELEVATION_HELPER ${CMAKE_CURRENT_LIST_DIR}/elevationhelper.cpp)
