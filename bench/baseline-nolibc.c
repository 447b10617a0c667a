/* baseline-nolibc: the least the kernel lets a process do to print the line, with no C library at
 * all: one write(2) and exit_group(2), made straight from _start on x86-64 Linux. Built with
 * -DPAGES=N it first writes to N pages of its own, and with -DSPIN=N it first runs a loop of N
 * turns, so that the benchmark can price a page fault and an instruction on this machine. */

#if !defined(__x86_64__) || !defined(__linux__)
#error "baseline-nolibc makes x86-64 Linux system calls itself"
#endif

#ifndef PAGES
#define PAGES 0
#endif
#ifndef SPIN
#define SPIN 0
#endif

enum { sysWrite = 1, sysExitGroup = 231, standardOutput = 1, pageSize = 4096 };

static const char line[] = "9, 8, 7, 6, 5, 4, 3, 2, 1, \n";
/* In .bss, so that each page faults in on its first write. */
static volatile char pages[PAGES * pageSize + 1];

__attribute__((noreturn)) void _start(void)
{
    for (long page = 0; page < PAGES; ++page) {
        pages[page * pageSize] = 1;
    }
    for (long turn = 0; turn < SPIN; ++turn) {
        __asm__ volatile("");
    }
    const long length = sizeof line - 1;
    long written = sysWrite;
    __asm__ volatile("syscall"
                     : "+a"(written)
                     : "D"((long)standardOutput), "S"(line), "d"(length)
                     : "rcx", "r11", "memory");
    const long status = written == length ? 0 : 1;
    __asm__ volatile("syscall" : : "a"((long)sysExitGroup), "D"(status) : "rcx", "r11", "memory");
    __builtin_unreachable();
}
