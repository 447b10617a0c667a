/* print-backwards-in-c: the program's line, written as a C program writes it, through stdio
   with one fwrite(3) and a flush, and its standard output closed and any loss reported as the
   program does. Its system calls, under each start, are the measure of the program's. */

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(void)
{
    static const char line[] = "9, 8, 7, 6, 5, 4, 3, 2, 1, \n";
    const size_t size = sizeof line - 1;

    errno = 0;
    const int written = fwrite(line, 1, size, stdout) == size && fflush(stdout) == 0;
    if (!written || close(STDOUT_FILENO) != 0) {
        const int reason = errno;
        if (reason != 0) {
            fprintf(stderr, "print-backwards: write error: %s\n", strerror(reason));
        } else {
            fputs("print-backwards: write error\n", stderr);
        }
        return 1;
    }
    return 0;
}
