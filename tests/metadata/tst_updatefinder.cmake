# The installer's own metadata as a compiled-in resource tree under ":/metadata".
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${TEST_AREA}/tst_updatefinder.qrc)
target_compile_definitions(${TEST_TARGET} PRIVATE
    VANTLE_HTTP_SERVER="${CMAKE_CURRENT_SOURCE_DIR}/${TEST_AREA}/finder/httpserver.py")
