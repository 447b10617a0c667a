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
# An emulator's -L /usr/TRIPLET (or QEMU_LD_PREFIX), as the presets and CI give it, runs a program
# with the cross C library's loader, from /usr/TRIPLET/lib, which the program sees as /lib. Where
# the target's own C library is installed too (libc6:arm64, by multiarch), that loader would search
# /lib/TRIPLET first and run with its libc.so.6, another build than itself, which can hang or fail.
# So each dynamic link, the probes' too, looks in /lib first: DT_RPATH, which unlike DT_RUNPATH
# holds for the libraries' own needs too. GCC's driver leaves it off a static link, since a static
# PIE's start-up stops at one. On the target's own Debian, /lib holds no libc.so.6.
set(CMAKE_EXE_LINKER_FLAGS_INIT -specs=${CMAKE_CURRENT_LIST_DIR}/emulated-rpath.specs)
