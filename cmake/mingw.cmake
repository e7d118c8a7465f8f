# Cross-building for Windows with Debian's mingw-w64 compilers.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw.cmake -DNODRIX_WINDOWS_ARCH=x86_64 (or i686)
#
# The posix thread model is used: the host objects and parts of the platform
# use std::thread and std::mutex, which GCC 12 gives Windows only over
# winpthreads. That library, libgcc and libstdc++ are linked statically, so
# every file built here needs the system's DLLs only.
set(NODRIX_WINDOWS_ARCH "x86_64" CACHE STRING "x86_64 | i686")
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${NODRIX_WINDOWS_ARCH})
set(triple ${NODRIX_WINDOWS_ARCH}-w64-mingw32)

set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Only the system's DLLs at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
