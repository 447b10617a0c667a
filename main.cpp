// print-backwards: print the integers 1 to 9 from last to first on one line.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>

#include <unistd.h>

// Writes arr[arraySize - 1] down to arr[0] to std::cout, each followed by ", ", then a line feed,
// and flushes once. A count of 0 or less writes only the line feed and reads nothing through arr;
// otherwise arr must point to at least arraySize elements. Integers take whatever formatting the
// caller has given std::cout, which the routine neither sets nor restores. A failed write is left
// in the stream's state for the caller to see.
void printArrayBackwards(const int* arr, int arraySize);

int main()
{
    const int nums[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

    // Whatever start-up left in errno must not pass for the reason a write failed.
    errno = 0;
    // Braces, not a cast: the count must fit the routine's int, and the compiler checks that.
    printArrayBackwards(nums, int{std::size(nums)});

    // A lost write shows in the stream's state; NFS, CIFS and FUSE may instead report it only when
    // the file is closed, so the descriptor is closed here and that result counts too. Saying so,
    // and in the exit status, is what lets make and scripts tell a lost line from a printed one.
    // close(2), not fclose(3): the exit-time flush of std::cout still goes through stdout, which
    // must stay a valid stream; the flush above left its buffer empty, so that flush writes
    // nothing. After a failed write the close is skipped, so one failure gives one report.
    if (!std::cout || close(STDOUT_FILENO) != 0) {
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
    // One flush per call: the line gathers in the stream's buffer, and so leaves in one write
    // unless it outgrows that buffer, which the C library sizes down to the output file's
    // st_blksize (a FUSE file system may report 16 bytes).
    std::cout << std::endl;
}
