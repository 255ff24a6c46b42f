# The program the tests run as an unprivileged user: it asks for administrator
# rights and, started again through sudo, serves as the privileged server.
vantle_test_helper(vantle_elevation_helper ELEVATION_HELPER ${CMAKE_CURRENT_LIST_DIR}/elevationhelper.cpp)
# Preloaded into an installer to keep it readable while it believes itself
# protected, as a tracer that left before main() leaves it.
vantle_test_preload(vantle_keep_readable KEEP_READABLE ${CMAKE_CURRENT_LIST_DIR}/keepreadable.cpp)
# logind and polkit on a private bus, for the question whether polkit knows an
# authentication agent.
vantle_test_helper(vantle_fake_polkit FAKE_POLKIT ${CMAKE_CURRENT_LIST_DIR}/fakepolkit.cpp)
target_link_libraries(vantle_fake_polkit PRIVATE Qt5::DBus)
