CMakeFiles/zipsfx64.dir/src/driver/entry_win.cpp.obj: \
 /work/main/src/driver/entry_win.cpp /work/main/src/driver/driver.h
