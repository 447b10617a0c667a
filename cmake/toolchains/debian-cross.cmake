# What every cross build here sets, as Debian's debhelper configures one, for the GNU triplet in
# print_backwards_triplet: the system, the triplet's compilers (GoogleTest's sources enable C as
# well as C++), and where to look. Debian installs a target's libraries beside the build
# machine's, in /usr/lib/TRIPLET (found by the library architecture that CMake asks the compiler
# for), and its cross C library under /usr/TRIPLET; programs found are always the build machine's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${print_backwards_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${print_backwards_triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${print_backwards_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
