# mips64el (64-bit little-endian MIPS, n64 ABI), by Debian's g++-mips64el-linux-gnuabi64.
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(print_backwards_triplet mips64el-linux-gnuabi64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
