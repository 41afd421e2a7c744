# Cross build for 32-bit x86 Windows with Debian's mingw-w64 toolchain
# (g++-mingw-w64-i686, binutils-mingw-w64-i686): the .gau modules, and the
# substitute host and test suite that run them under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(GAUGE_MINGW_TRIPLET i686-w64-mingw32)

# The POSIX thread model: GoogleTest needs std::mutex, which GCC 12 offers
# on Windows only with it. The test programs link its winpthread statically;
# the modules link no library but KERNEL32, whatever the thread model.
find_program(CMAKE_C_COMPILER NAMES ${GAUGE_MINGW_TRIPLET}-gcc-posix ${GAUGE_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${GAUGE_MINGW_TRIPLET}-g++-posix ${GAUGE_MINGW_TRIPLET}-g++ REQUIRED)
find_program(GAUGE_WINDRES NAMES ${GAUGE_MINGW_TRIPLET}-windres REQUIRED)
set(CMAKE_RC_COMPILER "${GAUGE_WINDRES}")

set(CMAKE_FIND_ROOT_PATH /usr/${GAUGE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CMake's default list of Windows libraries is linked into nothing: a target
# names the system libraries it uses.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
