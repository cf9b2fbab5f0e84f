# Cross build for 32-bit ARM hard-float Linux (Debian armhf):
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake
set(RAVO_CROSS_TRIPLE arm-linux-gnueabihf)
set(RAVO_CROSS_PROCESSOR arm)
set(RAVO_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
# GCC notes, at about 200 places in the standard library's templates, that
# the way ARM passes some arguments changed in GCC 7.1 (-Wpsabi). It matters
# only when code built by GCC before 7.1 is linked in; everything here is
# built by one compiler, so the notes say nothing about this build.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
