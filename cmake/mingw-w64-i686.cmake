# Cross-compiles tamsk.exe for 32-bit Windows (7, 8, 10 in their 32-bit
# editions) with mingw-w64 (Debian's g++-mingw-w64-i686-posix). The tests run
# under the 32-bit wine loader (wine32:i386; Debian keeps it as
# /usr/lib/wine/wine, behind the wine script) where it is found, each in a
# 32-bit prefix (tests/windows/CMakeLists.txt).
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TAMSK_MINGW_TRIPLET i686-w64-mingw32)
set(TAMSK_MINGW_WINE_NAMES wine)
set(TAMSK_MINGW_WINE_HINTS /usr/lib/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw_cross.cmake)
