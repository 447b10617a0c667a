/* pairs: times two programs in adjacent runs, A then B, then B then A, and so on, and prints the
 * median of the per-pair ratios B/A with their spread, the median wall time of each and the minor
 * page faults of each per run. A shared machine drifts over seconds; two runs side by side share
 * that drift, so their ratio keeps what the programs differ in.
 *
 * Usage: pairs PAIRS A B
 * Each program runs with no arguments, an empty environment, standard input from /dev/null and
 * standard output and error on /dev/null. Output, one line:
 *   ratio MEDIAN q1 Q1 q3 Q3 a_us A_US b_us B_US a_faults A_FAULTS b_faults B_FAULTS */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { warmupPairs = 50 };

struct run {
    double seconds;
    long faults;
};

static void die(const char* what, int error)
{
    fprintf(stderr, "pairs: %s: %s\n", what, strerror(error));
    exit(1);
}

static double now(void)
{
    struct timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return (double)time.tv_sec + (double)time.tv_nsec / 1e9;
}

/* One run of program; a run that does not exit 0 ends the measurement, since its time would mean
 * nothing. */
static struct run runOnce(const char* program, const posix_spawn_file_actions_t* actions)
{
    char* const argv[] = {(char*)program, NULL};
    char* const envp[] = {NULL};
    const double start = now();
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program, actions, NULL, argv, envp);
    if (failed != 0) {
        die(program, failed);
    }
    int status = 0;
    struct rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            die("wait4", errno);
        }
    }
    const double end = now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "pairs: %s did not exit 0 (wait status %d)\n", program, status);
        exit(1);
    }
    return (struct run){end - start, usage.ru_minflt};
}

static int compareDoubles(const void* left, const void* right)
{
    const double a = *(const double*)left;
    const double b = *(const double*)right;
    return (a > b) - (a < b);
}

/* The value at fraction of the way through values, sorting them. */
static double quantile(double* values, size_t count, double fraction)
{
    qsort(values, count, sizeof *values, compareDoubles);
    const double position = fraction * (double)(count - 1);
    const size_t below = (size_t)position;
    const size_t above = below + 1 < count ? below + 1 : below;
    return values[below] + (values[above] - values[below]) * (position - (double)below);
}

int main(int argc, char** argv)
{
    if (argc != 4 || atoi(argv[1]) < 2) {
        fputs("usage: pairs PAIRS A B  (PAIRS at least 2)\n", stderr);
        return 2;
    }
    const size_t pairs = (size_t)atoi(argv[1]);
    const char* const a = argv[2];
    const char* const b = argv[3];

    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) {
        die("/dev/null", errno);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int target = 0; target <= 2; ++target) {
        posix_spawn_file_actions_adddup2(&actions, null, target);
    }

    for (int pair = 0; pair < warmupPairs; ++pair) {
        runOnce(a, &actions);
        runOnce(b, &actions);
    }

    double* const ratios = calloc(pairs, sizeof *ratios);
    double* const aTimes = calloc(pairs, sizeof *aTimes);
    double* const bTimes = calloc(pairs, sizeof *bTimes);
    double* const aFaults = calloc(pairs, sizeof *aFaults);
    double* const bFaults = calloc(pairs, sizeof *bFaults);
    if (!ratios || !aTimes || !bTimes || !aFaults || !bFaults) {
        die("calloc", ENOMEM);
    }
    for (size_t pair = 0; pair < pairs; ++pair) {
        struct run runA;
        struct run runB;
        /* Which goes first alternates, so that neither always runs on a cache the other warmed. */
        if (pair % 2 == 0) {
            runA = runOnce(a, &actions);
            runB = runOnce(b, &actions);
        } else {
            runB = runOnce(b, &actions);
            runA = runOnce(a, &actions);
        }
        ratios[pair] = runB.seconds / runA.seconds;
        aTimes[pair] = runA.seconds;
        bTimes[pair] = runB.seconds;
        aFaults[pair] = (double)runA.faults;
        bFaults[pair] = (double)runB.faults;
    }

    const double q1 = quantile(ratios, pairs, 0.25);
    const double q3 = quantile(ratios, pairs, 0.75);
    printf("ratio %.3f q1 %.3f q3 %.3f a_us %.0f b_us %.0f a_faults %.0f b_faults %.0f\n",
           quantile(ratios, pairs, 0.5), q1, q3, quantile(aTimes, pairs, 0.5) * 1e6,
           quantile(bTimes, pairs, 0.5) * 1e6, quantile(aFaults, pairs, 0.5),
           quantile(bFaults, pairs, 0.5));
    return 0;
}
