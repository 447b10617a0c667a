// seccomp filters as the tests write them: a few named steps in place of the kernel's BPF macros,
// whose C-style casts the warnings refuse, and one way to install a filter.

#pragma once

#include <cstddef>
#include <cstdint>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

namespace seccomp_filter {

// Where load() finds the call's architecture, its number and its first argument.
constexpr std::uint32_t kArchitecture = offsetof(seccomp_data, arch);
constexpr std::uint32_t kCallNumber = offsetof(seccomp_data, nr);
// The kernel stores each argument as 64 bits; an int argument, a descriptor say, is the low half,
// which a big-endian machine keeps in the second word.
constexpr std::uint32_t kFirstArgument =
    offsetof(seccomp_data, args) +
    (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? sizeof(std::uint32_t) : 0);

// Loads the 32-bit word at this offset, for the steps after it to test.
constexpr sock_filter load(std::uint32_t offset)
{
    return {BPF_LD | BPF_W | BPF_ABS, 0, 0, offset};
}

// Goes on to the next step where the loaded word is value; otherwise skips this many steps.
constexpr sock_filter skipUnlessEqual(std::uint32_t value, std::uint8_t skip)
{
    return {BPF_JMP | BPF_JEQ | BPF_K, 0, skip, value};
}

// A system call's number as skipUnlessEqual() tests it.
constexpr std::uint32_t callNumber(long number)
{
    return static_cast<std::uint32_t>(number);
}

// Ends the filter for this call with the action: SECCOMP_RET_ALLOW, SECCOMP_RET_TRACE, or
// SECCOMP_RET_ERRNO with an errno in its low bits.
constexpr sock_filter give(std::uint32_t action)
{
    return {BPF_RET | BPF_K, 0, 0, action};
}

// How installing a filter ended: done, or the step that the kernel refused.
enum class Installed { Done, NoNewPrivilegesRefused, FilterRefused };

// Installs the filter in this process, after no_new_privs, which a process without privileges
// needs for one; where refused, errno says why. Only system calls, so that a child between vfork
// and exec may install one: the kernel copies the steps.
template <std::size_t size> Installed install(sock_filter (&steps)[size])
{
    static_assert(size <= BPF_MAXINSNS, "a filter of at most BPF_MAXINSNS steps");
    const sock_fprog filter{static_cast<unsigned short>(size), steps};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return Installed::NoNewPrivilegesRefused;
    }
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        return Installed::FilterRefused;
    }
    return Installed::Done;
}

}  // namespace seccomp_filter
