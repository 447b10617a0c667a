// What the end-to-end tests and print-backwards-close-fails agree on.

#pragma once

#include <cstdint>

#include <linux/audit.h>

// The system call convention a seccomp filter must check, so that calls numbered for another one
// (i386 calls on x86-64, say) are let through untouched. 0 where this target's value is not known
// here: the tests then skip the case that needs the filter, on this build's word alone.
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
