# Benchmarks (Google Benchmark), native release build: every
# bench/*_bench.cpp goes into one program, sfx_bench, with the peers it is
# measured against (zlib, libdeflate, liblzma, OpenSSL's libcrypto).
add_library(sfxbench STATIC ${PORTABLE_SOURCES} ${HOST_SOURCES} ${CMAKE_SOURCE_DIR}/tests/host/ui_double.cpp)
target_include_directories(sfxbench PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/res ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(sfxbench PRIVATE ${WARNINGS} -O2 -fno-exceptions -DNDEBUG)

find_package(benchmark REQUIRED)
find_package(ZLIB REQUIRED)
find_library(DEFLATE_LIBRARY deflate REQUIRED)
find_package(OpenSSL REQUIRED)
file(GLOB BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*_bench.cpp)
add_executable(sfx_bench ${BENCH_SOURCES})
target_compile_options(sfx_bench PRIVATE ${WARNINGS} -O2 -DNDEBUG)
find_package(LibLZMA REQUIRED)
target_link_libraries(sfx_bench PRIVATE sfxbench benchmark::benchmark ZLIB::ZLIB ${DEFLATE_LIBRARY} OpenSSL::Crypto LibLZMA::LibLZMA)
