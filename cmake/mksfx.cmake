# mksfx, the Linux tool that makes, translates and checks self-extracting
# files: a release build of the portable code over the POSIX back end (the
# engine reads archives for list and test), without sanitizers, linked with
# zlib, libdeflate and liblzma for compression (on worker threads), and
# libcrypto for AES encryption.
add_library(mksfxcore STATIC ${PORTABLE_SOURCES} ${HOST_SOURCES})
target_include_directories(mksfxcore PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/res)
target_compile_options(mksfxcore PRIVATE ${WARNINGS} -O2 -fno-exceptions -DNDEBUG)

find_library(DEFLATE_LIBRARY deflate REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
find_package(LibLZMA REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(DIALOG_TEXTS ${CMAKE_BINARY_DIR}/generated/dialog_texts.inc)
add_custom_command(
  OUTPUT ${DIALOG_TEXTS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/mksfx/gen_dialog_texts.py ${CMAKE_SOURCE_DIR}/res/zipsfx.rc
          ${DIALOG_TEXTS}
  DEPENDS ${CMAKE_SOURCE_DIR}/res/zipsfx.rc ${CMAKE_SOURCE_DIR}/res/resource.h
          ${CMAKE_SOURCE_DIR}/tools/mksfx/gen_dialog_texts.py
  COMMENT "Dialog texts of the module for mksfx")

file(GLOB MKSFX_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/mksfx/*.cpp)
add_executable(mksfx ${MKSFX_SOURCES} ${DIALOG_TEXTS})
target_include_directories(mksfx PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_compile_options(mksfx PRIVATE ${WARNINGS} -O2 -fno-exceptions -DNDEBUG)
target_link_libraries(mksfx PRIVATE mksfxcore ${DEFLATE_LIBRARY} ZLIB::ZLIB LibLZMA::LibLZMA OpenSSL::Crypto Threads::Threads)
