# Cross-compile for 64-bit Windows with Debian's MinGW-w64 (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(XFER_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${XFER_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${XFER_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${XFER_TRIPLE}-windres)
set(XFER_DLLTOOL        ${XFER_TRIPLE}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${XFER_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Nothing beside the DLL: the C++ runtime, libgcc and winpthread go in statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
