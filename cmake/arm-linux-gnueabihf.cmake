# The board: 32-bit ARM hard-float Linux. Compilers from crossbuild-essential-armhf, libraries from Debian's
# :armhf packages installed beside the host's ones (multiarch), so the sysroot is the host's own / and CMake
# finds each library in the arm-linux-gnueabihf folders. Test programs run under qemu-arm (user mode), which
# finds the armhf loader and libraries under /lib and /usr/lib/arm-linux-gnueabihf.
#
#   cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
# scripts/board.sh installs what this needs and builds with it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# GCC notes at every std::vector<double> that its ARM argument passing changed in GCC 7.1: nothing here
# links code built by an older compiler.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
set(PKG_CONFIG_EXECUTABLE arm-linux-gnueabihf-pkg-config CACHE FILEPATH "pkg-config of the armhf libraries")

# Programs the build runs (moc, python) are the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

find_program(TESSARON_QEMU_ARM NAMES qemu-arm-static qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TESSARON_QEMU_ARM})
