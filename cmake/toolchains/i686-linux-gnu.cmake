# i386, by Debian's g++-i686-linux-gnu. An x86-64 kernel runs its programs.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(print_backwards_triplet i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
