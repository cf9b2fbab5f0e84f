# Shared part of the Debian cross toolchains. The including file sets
# RAVO_CROSS_TRIPLE (the GNU triple and multiarch folder), RAVO_CROSS_PROCESSOR
# and RAVO_CROSS_QEMU before including this file.
#
# The compiler comes from crossbuild-essential-<arch>; the target's libraries
# are Debian multiarch packages (libjsoncpp-dev:<arch>, ...) under
# /usr/lib/<triple>; scripts/setup --cross <target> installs both.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${RAVO_CROSS_PROCESSOR})
set(CMAKE_LIBRARY_ARCHITECTURE ${RAVO_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${RAVO_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${RAVO_CROSS_TRIPLE}-g++)

# Multiarch keeps the target's files in the normal prefix, in per-triple
# folders; /usr/<triple> holds the cross C library. Programs (pkg-config,
# the emulator) are the build machine's; libraries and headers only the
# target's.
set(CMAKE_FIND_ROOT_PATH /usr/${RAVO_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see only the target's .pc files (and arch-independent ones).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${RAVO_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# ctest runs the target's test programs under qemu-user. The loader and the C
# library come from the target's multiarch packages (libc6:<arch>, pulled in
# by libjsoncpp-dev:<arch>), the same ones the unit runs. Not the cross C
# library under /usr/<triple>: its loader would meet the multiarch libc.so.6
# of another build, and threaded programs crash in that mix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${RAVO_CROSS_QEMU} -L /)
