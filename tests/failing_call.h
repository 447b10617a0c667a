// Makes a call on the program's standard output fail, as a file system, a device or a socket fails
// it for a reason of its own: a seccomp filter that the child installs between fork and exec.

#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

// The system call convention a seccomp filter must check, so that calls numbered for another one
// (i386 calls on x86-64, say) are let through untouched. 0 where this target's value is not known
// here: the tests then skip the cases that need the filter, on this build's word alone.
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

// Lets every system call through but call on descriptor 1, which fails with errnum: nothing but
// the program's own write or close of standard output sees the failure, and no tracer sees that
// call. Only system calls, so that a child between vfork and exec may make it; false where the
// filter is refused.
inline bool failOnStdout(long call, int errnum)
{
    // The kernel stores each argument as 64 bits; the descriptor is the low half, which a
    // big-endian machine keeps in the second word.
    constexpr std::uint32_t descriptorOffset =
        offsetof(seccomp_data, args) +
        (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? sizeof(std::uint32_t) : 0);
    // The kernel's BPF macros cast in the C style, so the filter is spelt out with these instead.
    constexpr auto statement = [](std::uint16_t code, std::uint32_t operand) {
        return sock_filter{code, 0, 0, operand};
    };
    constexpr auto skipUnlessEqual = [](std::uint32_t value, std::uint8_t skip) {
        return sock_filter{BPF_JMP | BPF_JEQ | BPF_K, 0, skip, value};
    };
    sock_filter code[] = {
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        skipUnlessEqual(kAuditArch, 5),
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        skipUnlessEqual(static_cast<std::uint32_t>(call), 3),
        statement(BPF_LD | BPF_W | BPF_ABS, descriptorOffset),
        skipUnlessEqual(STDOUT_FILENO, 1),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(errnum)),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(code)), code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}
