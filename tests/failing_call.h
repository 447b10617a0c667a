// Makes a call on the program's standard output fail, as a file system, a device or a socket fails
// it for a reason of its own: a seccomp filter that the child installs between fork and exec.

#pragma once

#include <cstdint>

#include <linux/audit.h>
#include <linux/seccomp.h>
#include <unistd.h>

#include "seccomp_filter.h"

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
    using namespace seccomp_filter;
    sock_filter steps[] = {
        load(kArchitecture),
        skipUnlessEqual(kAuditArch, 5),
        load(kCallNumber),
        skipUnlessEqual(callNumber(call), 3),
        load(kFirstArgument),
        skipUnlessEqual(STDOUT_FILENO, 1),
        give(SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(errnum)),
        give(SECCOMP_RET_ALLOW),
    };
    return install(steps) == Installed::Done;
}
