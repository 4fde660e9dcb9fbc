# Cross-compiles tamsk.exe for 64-bit Windows with mingw-w64 (Debian's
# g++-mingw-w64-x86-64-posix). The tests run under the 64-bit wine loader
# where it is found (Debian keeps it as /usr/lib/wine/wine64, behind the wine
# script, which with 32-bit wine installed would start the 32-bit loader
# first: one more process on the console).
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAMSK_MINGW_TRIPLET x86_64-w64-mingw32)
set(TAMSK_MINGW_WINE_NAMES wine64 wine)
set(TAMSK_MINGW_WINE_HINTS /usr/lib/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw_cross.cmake)
