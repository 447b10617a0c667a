// print-backwards: print the integers 1 to 9 from last to first on one line.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

void printArrayBackwards(const int* arr, int arraySize);

int main()
{
    constexpr int numsSize = 9;
    const int nums[numsSize] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

    // Whatever start-up left in errno must not pass for the reason a write failed.
    errno = 0;
    printArrayBackwards(nums, numsSize);

    // The routine leaves a lost write in the stream's state; saying so here, and in the exit
    // status, is what lets make and scripts tell a lost line from a printed one.
    if (!std::cout) {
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
            // The caller's stream formatting is honoured as it stands, so it is neither set nor
            // restored here.
            std::cout << arr[x] << ", ";
        }
    }
    // One flush per line: the elements gather in the buffer and leave in a single write.
    std::cout << std::endl;
}
