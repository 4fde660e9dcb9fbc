# What the toolchain files of the Windows builds share: Debian's mingw-w64
# compiler for TAMSK_MINGW_TRIPLET (its posix thread variant, which
# GoogleTest needs), its libraries and headers in /usr/TRIPLET, every program
# linked statically so that it runs alone, and wine as the emulator that runs
# the built programs, in the prefix that WINEPREFIX names (the tests give
# each run one of its own). Included by mingw-w64-x86_64.cmake and
# mingw-w64-i686.cmake after they set the triplet, the processor and where
# their wine loader is looked for (TAMSK_MINGW_WINE_NAMES, _HINTS).
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_C_COMPILER NAMES ${TAMSK_MINGW_TRIPLET}-gcc-posix)
find_program(CMAKE_CXX_COMPILER NAMES ${TAMSK_MINGW_TRIPLET}-g++-posix)
find_program(CMAKE_RC_COMPILER NAMES ${TAMSK_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAMSK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(TAMSK_WINE NAMES ${TAMSK_MINGW_WINE_NAMES} HINTS ${TAMSK_MINGW_WINE_HINTS})
if(TAMSK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAMSK_WINE})
endif()
