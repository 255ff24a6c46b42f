# Resources for the resource downloader: one file of 70000 bytes (three read
# steps) and an empty one.
set(_fixtures ${CMAKE_CURRENT_BINARY_DIR}/${TEST_TARGET}_fixtures)
string(REPEAT "0123456789abcdef" 4375 _content)
file(WRITE ${_fixtures}/big.bin "${_content}")
file(WRITE ${_fixtures}/empty.txt "")
file(WRITE ${_fixtures}/downloads.qrc
    "<RCC><qresource prefix=\"/downloads\"><file>big.bin</file><file>empty.txt</file></qresource></RCC>\n")
target_sources(${TEST_TARGET} PRIVATE ${_fixtures}/downloads.qrc)
