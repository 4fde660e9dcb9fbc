# Cross-compiles tamsk for 64-bit ARM Linux (Raspberry Pi OS 64-bit and the
# other arm64 systems) with Debian's g++-aarch64-linux-gnu. The release
# archive's program is linked statically, as on x86-64; the tests run under
# qemu-user (qemu-user-static) where it is found.
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TAMSK_CROSS_TRIPLET aarch64-linux-gnu)
set(TAMSK_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
