# The program the tests run as an unprivileged user: it asks for administrator
# rights and, started again through sudo, serves as the privileged server.
vantle_test_helper(vantle_elevation_helper ELEVATION_HELPER ${CMAKE_CURRENT_LIST_DIR}/elevationhelper.cpp)
# Preloaded into an installer to keep it readable while it believes itself
# protected, as a tracer that left before main() leaves it.
vantle_test_preload(vantle_keep_readable KEEP_READABLE ${CMAKE_CURRENT_LIST_DIR}/keepreadable.cpp)
