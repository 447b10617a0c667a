/* peak-rss: the peak resident memory of a program, the median over RUNS runs of the ru_maxrss
 * that wait4(2) gives for it. A run's figure moves by a tenth with where the kernel places its
 * stack and what it maps around each fault, and the median of many does not.
 *
 * Usage: peak-rss RUNS PROGRAM [ARGUMENT...]
 * Each run has an empty environment and standard input, output and error on /dev/null. Prints the
 * median in KiB, on one line. A run that does not exit 0 ends the measurement.
 *
 * Linked statically: a forked child is charged with the pages it shares with this process until
 * it execs, so this process keeps as few as it can. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

enum { mostRuns = 1000 };

static void die(const char* what, int error)
{
    fprintf(stderr, "peak-rss: %s: %s\n", what, strerror(error));
    exit(1);
}

static long runOnce(char** argv)
{
    const pid_t pid = fork();
    if (pid < 0) {
        die("fork", errno);
    }
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) {
            _exit(126);
        }
        char* const envp[] = {NULL};
        execve(argv[0], argv, envp);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            die("wait4", errno);
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "peak-rss: %s did not exit 0 (wait status %d)\n", argv[0], status);
        exit(1);
    }
    return usage.ru_maxrss;
}

static int byValue(const void* a, const void* b)
{
    const long x = *(const long*)a;
    const long y = *(const long*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv)
{
    char* end = NULL;
    const long runs = argc > 2 ? strtol(argv[1], &end, 10) : 0;
    if (argc < 3 || *end != '\0' || runs < 1 || runs > mostRuns) {
        fprintf(stderr, "usage: peak-rss RUNS PROGRAM [ARGUMENT...], RUNS from 1 to %d\n",
                mostRuns);
        return 2;
    }
    static long peaks[mostRuns];
    for (long run = 0; run < runs; ++run) {
        peaks[run] = runOnce(argv + 2);
    }
    qsort(peaks, (size_t)runs, sizeof peaks[0], byValue);
    printf("%ld\n", peaks[runs / 2]);
    return 0;
}
