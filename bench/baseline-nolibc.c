/* baseline-nolibc: the least the kernel lets a process do to print the line, with no C library at
 * all: one write(2) and exit_group(2), made straight from _start on x86-64 Linux. */

#if !defined(__x86_64__) || !defined(__linux__)
#error "baseline-nolibc makes x86-64 Linux system calls itself"
#endif

enum { sysWrite = 1, sysExitGroup = 231, standardOutput = 1 };

static const char line[] = "9, 8, 7, 6, 5, 4, 3, 2, 1, \n";

__attribute__((noreturn)) void _start(void)
{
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
