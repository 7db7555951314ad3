# The self-extracting module and the Windows test programs (mingw-w64).
enable_language(RC)

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(MODULE_NAME zipsfx32)
  set(ENTRY_SYMBOL _ModuleEntry)
  # Subsystem version 4.0 lets the loader of the 9x family and NT 4 take it.
  # The relocations stay (3.5 KB): without them the loader cannot place the
  # module at a random address, and the module reads more than its own file
  # (command line, registry, the destination's existing files and folders),
  # often elevated.
  set(SUBSYSTEM_FLAG -Wl,--subsystem,windows:4.0,--major-os-version,4,--minor-os-version,0)
else()
  set(MODULE_NAME zipsfx64)
  set(ENTRY_SYMBOL ModuleEntry)
  set(SUBSYSTEM_FLAG -Wl,--subsystem,windows)
endif()

# No runtime library: no exceptions, no RTTI, no unwind tables, no stack
# protector, no thread-safe statics. The few symbols the compiler emits on its
# own (memcpy, memset, 64-bit division on i686, the stack probe) come from
# src/base/crt_win.cpp. No -fdata-sections: with it mingw places zero-filled
# globals in .data$name sections that take room in the file (the engine's
# state record alone is 35 KB), instead of .bss.
set(MODULE_CXX_FLAGS
    ${WARNINGS} -Os -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-stack-protector -fno-threadsafe-statics -fno-tree-loop-distribute-patterns -ffunction-sections -fno-ident
    -DWIN32_LEAN_AND_MEAN -DNOMINMAX -D_WIN32_WINNT=0x0400 -DWINVER=0x0400 -D_WIN32_IE=0x0500)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  # The i686 compiler keeps a frame pointer and pads frames to 16 bytes by
  # default; the Win32 calling convention promises callbacks 4 bytes only, and
  # no code here needs more (no SSE on this target). Both cost size alone.
  # Arguments are pushed rather than stored into an area reserved in the
  # prologue (a push is 1 or 2 bytes, a store 3 to 7). The compiler keeps that
  # area only for its stack probe (___chkstk_ms), so a frame larger than a
  # page is probed inline instead, every 4 KB from the top, by the stack clash
  # protection: the same order of touches that lets the guard page grow the
  # stack.
  list(APPEND MODULE_CXX_FLAGS -fomit-frame-pointer -mpreferred-stack-boundary=2 -malign-data=abi
       -mno-accumulate-outgoing-args -mno-stack-arg-probe -fstack-clash-protection)
endif()

# Link-time optimisation: the whole module is seen at once, so that code used
# once is inlined and (on i686) functions called only from the module take
# their arguments in registers. -Oz where speed does not matter; the decoder
# and the CRC keep -Os. On by default for the shipped i686 module only: on
# x86-64 the test programs link the same library, and each of their links
# would optimise it whole again.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  option(SFX_MODULE_LTO "Link-time optimisation of the module" ON)
else()
  option(SFX_MODULE_LTO "Link-time optimisation of the module" OFF)
endif()
if(SFX_MODULE_LTO)
  list(APPEND MODULE_CXX_FLAGS -flto -Oz)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/zip/inflate.cpp ${CMAKE_SOURCE_DIR}/src/zip/crc32.cpp
                              ${CMAKE_SOURCE_DIR}/src/zip/lzma.cpp
                              PROPERTIES COMPILE_OPTIONS -Os)
  # The compiler emits calls to memcpy, memset and the 64-bit division
  # after link-time optimisation has run, so their definitions must be
  # plain code that the optimiser cannot drop.
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/base/crt_win.cpp PROPERTIES COMPILE_OPTIONS -fno-lto)
  # One partition: all code in one unit (smaller), and no parallel jobs for
  # the link to warn about.
  set(MODULE_LINK_FLAGS ${MODULE_CXX_FLAGS} -flto-partition=one)
endif()

add_library(sfxcore STATIC ${PORTABLE_SOURCES} ${WIN_SOURCES})
target_include_directories(sfxcore PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/res)
target_compile_options(sfxcore PRIVATE ${MODULE_CXX_FLAGS})

set(SYSTEM_LIBS kernel32 user32 gdi32 advapi32 shell32 ole32 oleaut32)

add_executable(${MODULE_NAME} WIN32 ${MODULE_ONLY_SOURCES} ${CMAKE_SOURCE_DIR}/res/zipsfx.rc)
target_compile_options(${MODULE_NAME} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${MODULE_CXX_FLAGS}>)
target_include_directories(${MODULE_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/res)
set_source_files_properties(${CMAKE_SOURCE_DIR}/res/zipsfx.rc PROPERTIES OBJECT_DEPENDS
  "${CMAKE_SOURCE_DIR}/res/resource.h;${CMAKE_SOURCE_DIR}/res/messages.def;${CMAKE_SOURCE_DIR}/res/zipsfx.manifest;${CMAKE_SOURCE_DIR}/res/app.ico;${CMAKE_SOURCE_DIR}/res/side.bmp")
# The map names what takes the room: ./run build prints the ten largest items
# (tools/modulesize.py).
target_link_options(${MODULE_NAME} PRIVATE -nostdlib -nostartfiles -Wl,-e,${ENTRY_SYMBOL} -Wl,--gc-sections -s
                    ${SUBSYSTEM_FLAG} -Wl,-Map=${CMAKE_BINARY_DIR}/${MODULE_NAME}.map ${MODULE_LINK_FLAGS})
# The library is linked whole so that --gc-sections alone decides what stays.
target_link_libraries(${MODULE_NAME} PRIVATE -Wl,--whole-archive sfxcore -Wl,--no-whole-archive ${SYSTEM_LIBS})
add_custom_command(TARGET ${MODULE_NAME} POST_BUILD
  COMMAND sh -c "echo module size: $<TARGET_FILE_NAME:${MODULE_NAME}> $(stat -c %s $<TARGET_FILE:${MODULE_NAME}>) bytes"
  VERBATIM)

# ---- Windows test programs (run under Wine) ---------------------------------
# The unit tests (win_tests.exe) are built for x86-64; the helper programs of
# the end-to-end tests (the robot, the engine runner, the probes) for both
# targets, so that the i686 module is driven by programs of its own width.
option(SFX_WIN_TESTS "Build the Windows unit tests and test programs" ON)
option(SFX_WIN_TOOLS "Build the Windows test programs of the end-to-end tests" ${SFX_WIN_TESTS})
if(SFX_WIN_TESTS AND EXISTS /usr/src/googletest/CMakeLists.txt)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  file(GLOB WIN_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/win/*_test.cpp)
  # The test programs carry the module's resources too, so that MessageText
  # finds the string table in their own image.
  add_executable(win_tests ${WIN_TEST_SOURCES} ${CMAKE_SOURCE_DIR}/tests/win/main_win_test.cpp
                           ${CMAKE_SOURCE_DIR}/res/zipsfx.rc)
  add_dependencies(win_tests ${MODULE_NAME})
  target_include_directories(win_tests PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/res ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(win_tests PRIVATE ${WARNINGS} -DWIN32_LEAN_AND_MEAN -DNOMINMAX)
  target_link_libraries(win_tests PRIVATE sfxcore gtest ${SYSTEM_LIBS} comctl32)
  target_link_options(win_tests PRIVATE -static -static-libgcc -static-libstdc++)
endif()

if(SFX_WIN_TOOLS)
  # Small console programs the tests and the demo start under Wine, and
  # the engine runner, whose source host.cmake builds natively too.
  file(GLOB WIN_TOOL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/win/tools/*.cpp)
  list(APPEND WIN_TOOL_SOURCES ${CMAKE_SOURCE_DIR}/tests/common/engine_runner.cpp)
  foreach(src ${WIN_TOOL_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src} ${CMAKE_SOURCE_DIR}/res/zipsfx.rc)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/res ${CMAKE_SOURCE_DIR}/tests)
    target_compile_options(${name} PRIVATE ${WARNINGS} -DWIN32_LEAN_AND_MEAN -DNOMINMAX)
    target_link_libraries(${name} PRIVATE sfxcore ${SYSTEM_LIBS})
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  endforeach()

  # The DLL that the planted-library test copies beside the module.
  add_library(planted SHARED ${CMAKE_SOURCE_DIR}/tests/win/planted/planted_dll.cpp)
  set_target_properties(planted PROPERTIES PREFIX "")
  target_compile_options(planted PRIVATE ${WARNINGS} -DWIN32_LEAN_AND_MEAN)
  target_link_options(planted PRIVATE -static -static-libgcc)
endif()
