# Cross-compiles tamsk for 32-bit ARM Linux with hardware floating point
# (Raspberry Pi OS 32-bit and the other armhf systems) with Debian's
# g++-arm-linux-gnueabihf. The release archive's program is linked
# statically, as on x86-64; the tests run under qemu-user (qemu-user-static)
# where it is found.
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TAMSK_CROSS_TRIPLET arm-linux-gnueabihf)
set(TAMSK_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
