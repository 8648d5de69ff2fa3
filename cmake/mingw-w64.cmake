# Cross toolchain for Windows through mingw-w64 with posix threads; the toolchain file of each
# side sets VXDUMP_MINGW_TRIPLET and CMAKE_SYSTEM_PROCESSOR, then includes this one.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${VXDUMP_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VXDUMP_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VXDUMP_MINGW_TRIPLET}-windres)

# Libraries, headers and CMake packages come from the target's root only. Roots given on the
# command line (-D CMAKE_FIND_ROOT_PATH=...) come first, e.g. an unpacked VXDump package.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${VXDUMP_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything the module needs from the C and C++ runtimes is linked in, so the
# shipped files import nothing but system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
