# The board: 32-bit ARM hard-float Linux. Compilers from crossbuild-essential-armhf, libraries from Debian's
# :armhf packages installed beside the host's ones (multiarch), so the sysroot is the host's own / and CMake
# finds each library in the arm-linux-gnueabihf folders.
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

# Test programs run under qemu-arm through scripts/board_emulator.py, which sets the emulator up for Qt's
# child processes.
# The system's python (it has only the standard library to start); another python3 on the PATH otherwise.
find_program(TESSARON_HOST_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(TESSARON_HOST_PYTHON NAMES python3 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TESSARON_HOST_PYTHON} -S ${CMAKE_CURRENT_LIST_DIR}/../scripts/board_emulator.py)
