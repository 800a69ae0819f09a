# Cross build for 32-bit ARM (arm-linux-gnueabihf); tests run under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KARVEL_TRIPLET arm-linux-gnueabihf)

set(CMAKE_C_COMPILER ${KARVEL_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KARVEL_TRIPLET}-g++)
set(CMAKE_NM ${KARVEL_TRIPLET}-nm CACHE FILEPATH "nm for the target")

# The target's libraries come from Debian's armhf multiarch packages: libraries under
# /usr/lib/arm-linux-gnueabihf, headers under /usr/include (with its multiarch part).
set(CMAKE_FIND_ROOT_PATH /usr/${KARVEL_TRIPLET})
set(CMAKE_LIBRARY_ARCHITECTURE ${KARVEL_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_LIBRARY_PATH /usr/lib/${KARVEL_TRIPLET})
set(CMAKE_INCLUDE_PATH /usr/include/${KARVEL_TRIPLET} /usr/include)
set(CMAKE_PREFIX_PATH /usr/lib/${KARVEL_TRIPLET}/cmake)
# Never pick up a host (x86-64) library by accident.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)

# pkg-config answers for the target.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KARVEL_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
find_program(KARVEL_ARM_PKG_CONFIG NAMES ${KARVEL_TRIPLET}-pkg-config pkg-config)
set(PKG_CONFIG_EXECUTABLE ${KARVEL_ARM_PKG_CONFIG} CACHE FILEPATH "pkg-config for the target")

# Target programs (tests, test discovery, tools) run under user-mode qemu, not binfmt.
find_program(KARVEL_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KARVEL_QEMU_ARM} -L /usr/${KARVEL_TRIPLET} CACHE STRING
    "Runs target programs")
