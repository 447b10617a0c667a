// print-backwards-close-fails: run a program with close(2) or write(2) of its standard output
// failing with the errno given, as NFS or FUSE may report a lost write only at close, and as each
// kind of file, device or socket fails a write for a reason of its own.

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

// Lets every system call through but the given one on descriptor 1, which fails with errnum:
// nothing but the program's own close or write of standard output sees the failure.
void failOnStdout(long call, int errnum)
{
    if (kAuditArch == 0) {
        fail("no seccomp architecture is known for this target");
    }
    sock_filter code[] = {
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        skipUnlessEqual(kAuditArch, 5),
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        skipUnlessEqual(static_cast<std::uint32_t>(call), 3),
        statement(BPF_LD | BPF_W | BPF_ABS, kDescriptorOffset),
        skipUnlessEqual(STDOUT_FILENO, 1),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(errnum)),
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
    constexpr const char* usage =
        "usage: print-backwards-close-fails close|write ERRNO PROGRAM [ARGUMENT...]";
    if (argc < 4) {
        fail(usage);
    }
    const std::string call = argv[1];
    char* end = nullptr;
    const long errnum = std::strtol(argv[2], &end, 10);
    // SECCOMP_RET_DATA holds 16 bits, and the kernel caps an errno at 4095.
    if ((call != "close" && call != "write") || *end != '\0' || errnum <= 0 || errnum > 4095) {
        fail(usage);
    }
    failOnStdout(call == "close" ? SYS_close : SYS_write, static_cast<int>(errnum));
    execv(argv[3], &argv[3]);
    failWithErrno(std::string("running ") + argv[3]);
}
