# What the toolchain files of the ARM Linux builds share: Debian's cross
# compiler for TAMSK_CROSS_TRIPLET, its libraries and headers in
# /usr/TRIPLET, and qemu-user as the emulator that runs the built programs
# (the tests and their runs of tamsk). Included by aarch64-linux-gnu.cmake and
# arm-linux-gnueabihf.cmake after they set the triplet, the processor and
# the qemu program's name.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_C_COMPILER NAMES ${TAMSK_CROSS_TRIPLET}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${TAMSK_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${TAMSK_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-user passes the program's system calls to this kernel; without
# binfmt_misc a program it runs cannot start another ARM program by itself,
# so the tests start tamsk through the same emulator (tests/CMakeLists.txt).
# The dynamic programs run with the machine's own run-time libraries where
# they are installed (Debian's multiarch libc6:ARCH, in which the Debian
# package's dependencies are found), which the loader finds through this
# machine's library cache; otherwise with the cross compiler's copies in
# /usr/TRIPLET. Never with a mix of the two: a loader of one with the C
# library of the other fails. Configure again after installing libc6:ARCH.
find_program(TAMSK_QEMU NAMES ${TAMSK_CROSS_QEMU}-static ${TAMSK_CROSS_QEMU})
if(TAMSK_QEMU AND EXISTS /usr/lib/${TAMSK_CROSS_TRIPLET}/libc.so.6)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAMSK_QEMU})
elseif(TAMSK_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAMSK_QEMU} -L /usr/${TAMSK_CROSS_TRIPLET})
endif()
