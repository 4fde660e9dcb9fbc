# Cross-compiles tamsk.exe for 64-bit Windows with mingw-w64 (Debian's
# g++-mingw-w64-x86-64-posix). The tests run under wine (64-bit) where it is
# found.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAMSK_MINGW_TRIPLET x86_64-w64-mingw32)
set(TAMSK_MINGW_WINE_NAMES wine64 wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw_cross.cmake)
