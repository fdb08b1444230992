# The 32-bit x86 target built with clang (for the libFuzzer targets): the
# same settings as the g++ toolchain, another compiler.
include(${CMAKE_CURRENT_LIST_DIR}/i386-linux-gnu.cmake)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
