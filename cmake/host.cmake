# Native build of the portable code over the POSIX back end: unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, and later tools.
option(SFX_SANITIZE "Build with ASan and UBSan" ON)
# ThreadSanitizer instead (build/tsan: the engine runner with several
# workers); it does not mix with ASan.
option(SFX_TSAN "Build with ThreadSanitizer" OFF)
set(SAN_FLAGS)
if(SFX_SANITIZE)
  set(SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(SFX_TSAN)
  set(SAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()

add_library(sfxhost STATIC ${PORTABLE_SOURCES} ${HOST_SOURCES})
target_include_directories(sfxhost PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/res)
# RTTI stays on here: UBSan checks virtual calls with it. The module build
# is the one that proves the code needs none.
target_compile_options(sfxhost PRIVATE ${WARNINGS} -g -O1 -fno-exceptions ${SAN_FLAGS})
target_link_options(sfxhost PUBLIC ${SAN_FLAGS})

find_package(GTest REQUIRED)
# The WinZip AES primitives are checked against OpenSSL's libcrypto.
find_package(OpenSSL REQUIRED)
enable_testing()
file(GLOB HOST_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/*.cpp)
# mksfx's parts that need neither the tool nor its libraries are tested here
# too: the merge of the checking processes' lines.
add_executable(host_tests ${HOST_TEST_SOURCES} ${CMAKE_SOURCE_DIR}/tools/mksfx/frames.cpp)
target_include_directories(host_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tools)
# Test doubles for the user-interface calls live beside the tests.
target_compile_options(host_tests PRIVATE ${WARNINGS} -g ${SAN_FLAGS})
# The LZMA decoder's tests make their streams with liblzma and compare.
find_package(LibLZMA REQUIRED)
target_link_libraries(host_tests PRIVATE sfxhost GTest::gtest GTest::gtest_main OpenSSL::Crypto LibLZMA::LibLZMA)
add_test(NAME host_tests COMMAND host_tests)

# The engine runner that the end-to-end tables drive, with the test doubles
# of the user-interface calls; module.cmake builds the same source as
# engine_runner.exe.
add_executable(engine_runner ${CMAKE_SOURCE_DIR}/tests/common/engine_runner.cpp
                             ${CMAKE_SOURCE_DIR}/tests/host/ui_double.cpp)
target_include_directories(engine_runner PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(engine_runner PRIVATE ${WARNINGS} -g ${SAN_FLAGS})
target_link_libraries(engine_runner PRIVATE sfxhost)
