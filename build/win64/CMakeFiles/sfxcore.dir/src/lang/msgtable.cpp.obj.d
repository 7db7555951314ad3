CMakeFiles/sfxcore.dir/src/lang/msgtable.cpp.obj: \
 /work/main/src/lang/msgtable.cpp /work/main/src/lang/msgtable.h
