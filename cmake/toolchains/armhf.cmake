# Cross build for 32-bit ARM hard-float Linux (Debian armhf):
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake
set(RAVO_CROSS_TRIPLE arm-linux-gnueabihf)
set(RAVO_CROSS_PROCESSOR arm)
set(RAVO_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
