// refuse: runs a command on a machine that refuses it what a strict sandbox or another kernel may:
// `refuse seccomp COMMAND...` fails every new seccomp filter with EINVAL, as a kernel built
// without them does; `refuse ptrace COMMAND...` fails ptrace(2) with EPERM, as a sandbox that
// forbids tracing does. Through a seccomp filter of its own, which every process it starts keeps.

#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifdef __x86_64__
#define REFUSE_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define REFUSE_ARCH AUDIT_ARCH_AARCH64
#else
#error "refuse.c knows the seccomp architecture of x86-64 and aarch64 alone"
#endif

// Each returns what the filter gives a call: a match on the number returns the errno.
#define LOAD(field) BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, field))
#define ALLOW BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)
#define FAIL_WITH(errnum) BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (errnum))
// Where each filter starts: another architecture's calls go through, and this one's number is
// loaded for the tests after it.
#define LOAD_NR_OF_OURS                                                                            \
    LOAD(arch), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, REFUSE_ARCH, 1, 0), ALLOW, LOAD(nr)

int main(int argc, char** argv)
{
    if (argc < 3 || (strcmp(argv[1], "seccomp") != 0 && strcmp(argv[1], "ptrace") != 0)) {
        fputs("usage: refuse seccomp|ptrace COMMAND [ARGUMENT...]\n", stderr);
        return 125;
    }
    // A filter's new filters fail, by seccomp(2) or by prctl(PR_SET_SECCOMP), but no other prctl.
    struct sock_filter seccomp[] = {
        LOAD_NR_OF_OURS,
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_seccomp, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prctl, 1, 0),
        ALLOW,
        LOAD(args[0]),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_SECCOMP, 0, 1),
        FAIL_WITH(EINVAL),
        ALLOW,
    };
    struct sock_filter ptrace[] = {
        LOAD_NR_OF_OURS,
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ptrace, 0, 1),
        FAIL_WITH(EPERM),
        ALLOW,
    };
    const int refuseSeccomp = strcmp(argv[1], "seccomp") == 0;
    struct sock_fprog filter = {
        (unsigned short)(refuseSeccomp ? sizeof seccomp / sizeof *seccomp
                                       : sizeof ptrace / sizeof *ptrace),
        refuseSeccomp ? seccomp : ptrace,
    };
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        fprintf(stderr, "refuse: installing the seccomp filter: %s\n", strerror(errno));
        return 125;
    }
    execvp(argv[2], &argv[2]);
    fprintf(stderr, "refuse: running %s: %s\n", argv[2], strerror(errno));
    return 127;
}
