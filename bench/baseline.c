/* baseline: the least a process can do to print the same line, one write(2) and exit. */

#include <unistd.h>

int main(void)
{
    static const char line[] = "9, 8, 7, 6, 5, 4, 3, 2, 1, \n";
    const ssize_t length = (ssize_t)(sizeof line - 1);
    return write(STDOUT_FILENO, line, sizeof line - 1) == length ? 0 : 1;
}
