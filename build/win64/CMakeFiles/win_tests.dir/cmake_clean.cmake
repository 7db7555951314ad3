file(REMOVE_RECURSE
  "CMakeFiles/win_tests.dir/tests/win/main_win_test.cpp.obj"
  "CMakeFiles/win_tests.dir/tests/win/main_win_test.cpp.obj.d"
  "libwin_tests.dll.a"
  "win_tests.exe"
  "win_tests.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/win_tests.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
