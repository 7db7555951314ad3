
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  "RC"
  )
# The set of files for implicit dependencies of each language:
set(CMAKE_DEPENDS_CHECK_RC
  "/work/main/res/zipsfx.rc" "/work/main/build/win64/CMakeFiles/zipsfx64.dir/res/zipsfx.rc.res"
  )

# The include file search paths:
set(CMAKE_RC_TARGET_INCLUDE_PATH
  "/work/main/src"
  "/work/main/res"
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/src/base/crt_win.cpp" "CMakeFiles/zipsfx64.dir/src/base/crt_win.cpp.obj" "gcc" "CMakeFiles/zipsfx64.dir/src/base/crt_win.cpp.obj.d"
  "/work/main/src/driver/entry_win.cpp" "CMakeFiles/zipsfx64.dir/src/driver/entry_win.cpp.obj" "gcc" "CMakeFiles/zipsfx64.dir/src/driver/entry_win.cpp.obj.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/build/win64/CMakeFiles/sfxcore.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
