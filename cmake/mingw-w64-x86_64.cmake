# Cross-compiles tamsk.exe for 64-bit Windows with mingw-w64 (Debian's
# g++-mingw-w64-x86-64, its posix thread variant, which GoogleTest needs),
# linked statically so that it runs alone. The tests run under wine where it is found.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(tamsk_mingw x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${tamsk_mingw}-gcc-posix)
find_program(CMAKE_CXX_COMPILER NAMES ${tamsk_mingw}-g++-posix)
find_program(CMAKE_RC_COMPILER NAMES ${tamsk_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${tamsk_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Programs built here run under wine (64-bit), in the prefix that
# WINEPREFIX names; the tests give each run one of its own.
find_program(TAMSK_WINE NAMES wine64 wine)
if(TAMSK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAMSK_WINE})
endif()
