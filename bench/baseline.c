/* baseline: the least a process can do to print the same line, one write(2) and exit. */

#include <unistd.h>

int main(void)
{
    static const char line[] = "9, 8, 7, 6, 5, 4, 3, 2, 1, \n";
    const size_t length = sizeof line - 1;
    return write(STDOUT_FILENO, line, length) == (ssize_t)length ? 0 : 1;
}
