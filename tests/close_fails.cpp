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

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "close_fails.h"

namespace {

// The system call convention a filter must check, so that calls numbered for another one (i386
// calls on x86-64, say) are let through untouched. 0 where this target's value is not known here.
#ifdef __x86_64__
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__) && defined(__ARMEL__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_ARM;
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_PPC64LE;
#elif defined(__powerpc64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_PPC64;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_RISCV64;
#elif defined(__s390x__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_S390X;
#elif defined(__mips64) && defined(__MIPSEL__) && _MIPS_SIM == _ABI64
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_MIPSEL64;
#elif defined(__loongarch64)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_LOONGARCH64;
#else
constexpr std::uint32_t kAuditArch = 0;
#endif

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
        std::fputs("no seccomp architecture is known for this target\n", stderr);
        std::exit(kCannotRunHere);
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
