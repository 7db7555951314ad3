# libFuzzer targets (clang): every fuzz/*_fuzz.cpp becomes one program that
# links the portable code and the host test doubles, under ASan and UBSan.
set(FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1)
add_library(sfxfuzz STATIC ${PORTABLE_SOURCES} ${HOST_SOURCES} ${CMAKE_SOURCE_DIR}/tests/host/ui_double.cpp)
target_include_directories(sfxfuzz PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/res ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(sfxfuzz PRIVATE ${WARNINGS} -fno-exceptions ${FUZZ_FLAGS})

file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
foreach(src ${FUZZ_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_compile_options(${name} PRIVATE ${WARNINGS} ${FUZZ_FLAGS})
  target_link_libraries(${name} PRIVATE sfxfuzz)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endforeach()
# The DEFLATE and CRC-32 targets check their results against zlib.
find_package(ZLIB REQUIRED)
target_link_libraries(inflate_fuzz PRIVATE ZLIB::ZLIB)
target_link_libraries(crc32_fuzz PRIVATE ZLIB::ZLIB)
# The LZMA target compares with liblzma.
find_package(LibLZMA REQUIRED)
target_link_libraries(lzma_fuzz PRIVATE LibLZMA::LibLZMA)
