# Cross-building for 64-bit Windows with Debian's mingw-w64 compilers (the
# POSIX threads variant, which has std::thread and std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

# Libraries and CMake package files come from the cross sysroot and from the
# prefixes given in CMAKE_PREFIX_PATH (the cross-built toolkit), never from
# the build machine; programs (windres, wine) come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: the compiler's own runtime (libgcc,
# libstdc++, winpthread) is linked in, so nothing but Windows' DLLs is needed.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under wine on the build machine, through a script that
# keeps what wine starts beside them from holding their tests open.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(WINE_LOADER NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(WINE_LOADER)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/run_under_wine.sh)
  endif()
endif()
