# The libFuzzer target for the installer data reader. Included from the test tree
# and from fuzz/CMakeLists.txt; adds the target only when the C++ compiler can link
# with -fsanitize=fuzzer (clang), so a gcc build is unaffected.
#
#   CXX=clang++-14 cmake -S fuzz -B build-fuzz -G Ninja && cmake --build build-fuzz
#   build-fuzz/fuzz_binarycontent -max_total_time=300 fuzz/corpus
include_guard(GLOBAL)
include(CheckCXXSourceCompiles)

set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
check_cxx_source_compiles(
    "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }"
    VANTLE_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)

if(VANTLE_HAVE_LIBFUZZER)
    get_filename_component(_vantle_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
    # The reader is compiled into the target itself, so that all of it carries the
    # fuzzer's coverage instrumentation and the sanitizers.
    file(GLOB _vantle_fuzz_sources CONFIGURE_DEPENDS
        ${_vantle_root}/src/data/fileio.* ${_vantle_root}/src/data/resource.*
        ${_vantle_root}/src/data/resourcecollection.* ${_vantle_root}/src/data/resourcecollectionmanager.*
        ${_vantle_root}/src/data/binarycontent.* ${_vantle_root}/src/data/range.h
        ${_vantle_root}/src/foundation/errors.* ${_vantle_root}/src/foundation/fileutils.*
        ${_vantle_root}/src/platform/bundle.*)
    add_executable(fuzz_binarycontent ${CMAKE_CURRENT_LIST_DIR}/fuzz_binarycontent.cpp ${_vantle_fuzz_sources})
    set_target_properties(fuzz_binarycontent PROPERTIES AUTOMOC ON)
    target_include_directories(fuzz_binarycontent PRIVATE ${_vantle_root}/src ${_vantle_root}/tests/data)
    target_compile_options(fuzz_binarycontent PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
    target_link_options(fuzz_binarycontent PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(fuzz_binarycontent PRIVATE Qt5::Core Qt5::CorePrivate)
endif()
