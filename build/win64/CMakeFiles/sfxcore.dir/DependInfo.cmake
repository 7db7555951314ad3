
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/src/driver/cmdline.cpp" "CMakeFiles/sfxcore.dir/src/driver/cmdline.cpp.obj" "gcc" "CMakeFiles/sfxcore.dir/src/driver/cmdline.cpp.obj.d"
  "/work/main/src/driver/fatal.cpp" "CMakeFiles/sfxcore.dir/src/driver/fatal.cpp.obj" "gcc" "CMakeFiles/sfxcore.dir/src/driver/fatal.cpp.obj.d"
  "/work/main/src/driver/logpane_win.cpp" "CMakeFiles/sfxcore.dir/src/driver/logpane_win.cpp.obj" "gcc" "CMakeFiles/sfxcore.dir/src/driver/logpane_win.cpp.obj.d"
  "/work/main/src/driver/main_win.cpp" "CMakeFiles/sfxcore.dir/src/driver/main_win.cpp.obj" "gcc" "CMakeFiles/sfxcore.dir/src/driver/main_win.cpp.obj.d"
  "/work/main/src/driver/progress.cpp" "CMakeFiles/sfxcore.dir/src/driver/progress.cpp.obj" "gcc" "CMakeFiles/sfxcore.dir/src/driver/progress.cpp.obj.d"
  "/work/main/src/driver/runstate.cpp" "CMakeFiles/sfxcore.dir/src/driver/runstate.cpp.obj" "gcc" "CMakeFiles/sfxcore.dir/src/driver/runstate.cpp.obj.d"
  "/work/main/src/driver/startdlg_win.cpp" "CMakeFiles/sfxcore.dir/src/driver/startdlg_win.cpp.obj" "gcc" "CMakeFiles/sfxcore.dir/src/driver/startdlg_win.cpp.obj.d"
  "/work/main/src/fs/diskfile.cpp" "CMakeFiles/sfxcore.dir/src/fs/diskfile.cpp.obj" "gcc" "CMakeFiles/sfxcore.dir/src/fs/diskfile.cpp.obj.d"
  "/work/main/src/fs/prims.cpp" "CMakeFiles/sfxcore.dir/src/fs/prims.cpp.obj" "gcc" "CMakeFiles/sfxcore.dir/src/fs/prims.cpp.obj.d"
  "/work/main/src/fs/win32/fileops_win.cpp" "CMakeFiles/sfxcore.dir/src/fs/win32/fileops_win.cpp.obj" "gcc" "CMakeFiles/sfxcore.dir/src/fs/win32/fileops_win.cpp.obj.d"
  "/work/main/src/fs/win32/prims_win.cpp" "CMakeFiles/sfxcore.dir/src/fs/win32/prims_win.cpp.obj" "gcc" "CMakeFiles/sfxcore.dir/src/fs/win32/prims_win.cpp.obj.d"
  "/work/main/src/fs/win32/sysfile_win.cpp" "CMakeFiles/sfxcore.dir/src/fs/win32/sysfile_win.cpp.obj" "gcc" "CMakeFiles/sfxcore.dir/src/fs/win32/sysfile_win.cpp.obj.d"
  "/work/main/src/fs/win32/syslib_win.cpp" "CMakeFiles/sfxcore.dir/src/fs/win32/syslib_win.cpp.obj" "gcc" "CMakeFiles/sfxcore.dir/src/fs/win32/syslib_win.cpp.obj.d"
  "/work/main/src/lang/msgtable.cpp" "CMakeFiles/sfxcore.dir/src/lang/msgtable.cpp.obj" "gcc" "CMakeFiles/sfxcore.dir/src/lang/msgtable.cpp.obj.d"
  "/work/main/src/lang/msgtext_win.cpp" "CMakeFiles/sfxcore.dir/src/lang/msgtext_win.cpp.obj" "gcc" "CMakeFiles/sfxcore.dir/src/lang/msgtext_win.cpp.obj.d"
  "/work/main/src/script/stages.cpp" "CMakeFiles/sfxcore.dir/src/script/stages.cpp.obj" "gcc" "CMakeFiles/sfxcore.dir/src/script/stages.cpp.obj.d"
  "/work/main/src/script/tempmode_win.cpp" "CMakeFiles/sfxcore.dir/src/script/tempmode_win.cpp.obj" "gcc" "CMakeFiles/sfxcore.dir/src/script/tempmode_win.cpp.obj.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
