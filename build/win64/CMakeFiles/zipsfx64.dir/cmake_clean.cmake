file(REMOVE_RECURSE
  "CMakeFiles/zipsfx64.dir/res/zipsfx.rc.res"
  "CMakeFiles/zipsfx64.dir/src/base/crt_win.cpp.obj"
  "CMakeFiles/zipsfx64.dir/src/base/crt_win.cpp.obj.d"
  "CMakeFiles/zipsfx64.dir/src/driver/entry_win.cpp.obj"
  "CMakeFiles/zipsfx64.dir/src/driver/entry_win.cpp.obj.d"
  "libzipsfx64.dll.a"
  "zipsfx64.exe"
  "zipsfx64.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX RC)
  include(CMakeFiles/zipsfx64.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
