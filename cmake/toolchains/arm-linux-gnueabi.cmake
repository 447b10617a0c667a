# armel (ARMv5, soft float), by Debian's g++-arm-linux-gnueabi.
set(CMAKE_SYSTEM_PROCESSOR armv5te)
set(print_backwards_triplet arm-linux-gnueabi)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
