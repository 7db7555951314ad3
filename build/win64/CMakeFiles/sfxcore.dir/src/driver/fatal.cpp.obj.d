CMakeFiles/sfxcore.dir/src/driver/fatal.cpp.obj: \
 /work/main/src/driver/fatal.cpp /work/main/src/driver/runstate.h \
 /usr/lib/gcc/x86_64-w64-mingw32/12-win32/include/stdint.h \
 /usr/share/mingw-w64/include/stdint.h \
 /usr/share/mingw-w64/include/crtdefs.h \
 /usr/share/mingw-w64/include/corecrt.h \
 /usr/share/mingw-w64/include/_mingw.h \
 /usr/share/mingw-w64/include/_mingw_mac.h \
 /usr/share/mingw-w64/include/_mingw_secapi.h \
 /usr/share/mingw-w64/include/vadefs.h \
 /usr/share/mingw-w64/include/sdks/_mingw_ddk.h \
 /usr/lib/gcc/x86_64-w64-mingw32/12-win32/include/stddef.h \
 /usr/share/mingw-w64/include/stddef.h /work/main/src/fs/prims.h \
 /usr/lib/gcc/x86_64-w64-mingw32/12-win32/include/stdarg.h \
 /usr/share/mingw-w64/include/stdarg.h \
 /usr/share/mingw-w64/include/_mingw_stdarg.h /work/main/src/driver/ui.h \
 /work/main/src/fs/diskfile.h
