// print-backwards: print the integers 1 to 9 from last to first on one line.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>

#include <unistd.h>

// Writes arr[arraySize - 1] down to arr[0] to std::cout, each followed by ", ", then a line feed,
// and flushes. arr must hold arraySize elements; a count of 0 or less writes only the line feed and
// reads nothing. Integers take std::cout's formatting as the caller left it, and a failed write
// stays in its state.
void printArrayBackwards(const int* arr, int arraySize);

int main()
{
    const int nums[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

    // Whatever start-up left in errno must not pass for the reason a write failed.
    errno = 0;
    // Braces, not a cast: the count must fit the routine's int, and the compiler checks that.
    printArrayBackwards(nums, int{std::size(nums)});

    // std::cout writes through stdout, and under libc++ a write that stdio's own flush lost shows
    // only in stdout's error flag. NFS, CIFS and FUSE may report a lost write only at close.
    // close(2), not fclose(3): std::cout still flushes through stdout at exit, and no test would
    // see that go wrong.
    if (!std::cout || std::ferror(stdout) != 0 || close(STDOUT_FILENO) != 0) {
        const int reason = errno;
        if (reason != 0) {
            std::fprintf(stderr, "print-backwards: write error: %s\n", std::strerror(reason));
        } else {
            std::fputs("print-backwards: write error\n", stderr);
        }
        return 1;
    }
    return 0;
}

void printArrayBackwards(const int* arr, int arraySize)
{
    // Checked apart from the loop so that arraySize - 1 is never taken of INT_MIN.
    if (arraySize > 0) {
        for (int x = arraySize - 1; x >= 0; --x) {
            std::cout << arr[x] << ", ";
        }
    }
    // std::endl, not '\n': the flush is part of the contract.
    std::cout << std::endl;
}
