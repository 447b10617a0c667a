// print-backwards-close-fails: run a program with close(2) of its standard output failing with EIO,
// as NFS or FUSE may report a lost write only at close.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "close_fails.h"

namespace {

// The kernel stores each argument as 64 bits; the descriptor is the low half, which a big-endian
// machine keeps in the second word.
constexpr std::uint32_t kDescriptorOffset =
    offsetof(seccomp_data, args) +
    (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? sizeof(std::uint32_t) : 0);

// The kernel's BPF macros cast in the C style, so the filter is spelt out with these instead.
constexpr sock_filter statement(std::uint16_t code, std::uint32_t operand)
{
    return {code, 0, 0, operand};
}
constexpr sock_filter skipUnlessEqual(std::uint32_t value, std::uint8_t skip)
{
    return {BPF_JMP | BPF_JEQ | BPF_K, 0, skip, value};
}

// As env(1) does, so that a failure here is never taken for the program's status 1.
constexpr int kSetUpFailed = 125;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "print-backwards-close-fails: %s\n", what.c_str());
    std::exit(kSetUpFailed);
}

[[noreturn]] void failWithErrno(const std::string& what)
{
    fail(what + ": " + std::strerror(errno));
}

// Lets every system call through but close(1), which fails with EIO: nothing but the program's own
// close of standard output sees the failure.
void failCloseOfStdout()
{
    if (kAuditArch == 0) {
        fail("no seccomp architecture is known for this target");
    }
    sock_filter code[] = {
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        skipUnlessEqual(kAuditArch, 5),
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        skipUnlessEqual(SYS_close, 3),
        statement(BPF_LD | BPF_W | BPF_ABS, kDescriptorOffset),
        skipUnlessEqual(STDOUT_FILENO, 1),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{std::size(code), code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        failWithErrno("installing the seccomp filter");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fail("usage: print-backwards-close-fails PROGRAM [ARGUMENT...]");
    }
    failCloseOfStdout();
    execv(argv[1], &argv[1]);
    failWithErrno(std::string("running ") + argv[1]);
}
