// The test program's replacements for the global operator new and delete, which count what is
// asked of them and otherwise do what the standard library's do. Every form is replaced, so that
// each delete meets the allocation its own new made, as AddressSanitizer checks.

#include "allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "address_sanitizer.h"

#ifdef PRINT_BACKWARDS_TESTS_ASAN
// AddressSanitizer's allocator stands in for the C library's, and tells its own count. GCC ships
// no header that declares it.
extern "C" std::size_t
__sanitizer_get_current_allocated_bytes();  // NOLINT(bugprone-reserved-identifier)
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

std::atomic<long long>& allocations()
{
    static std::atomic<long long> count{0};
    return count;
}

}  // namespace

long long allocationsSoFar()
{
    return allocations().load();
}

namespace {

#ifdef PRINT_BACKWARDS_TESTS_ASAN
std::optional<std::size_t> bytesInUse()
{
    return __sanitizer_get_current_allocated_bytes();
}
#elif defined(__GLIBC__)
std::optional<std::size_t> bytesInUse()
{
    // Chunks that malloc placed in its arenas, and those it mapped on their own.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}
#else
std::optional<std::size_t> bytesInUse()
{
    return std::nullopt;
}
#endif

// Why the count cannot be trusted here, or "": a malloc of the program's own must show in it, and
// does not where another malloc stands in for the one the count reads, as valgrind's does.
std::string whyMallocUnseen()
{
    constexpr std::size_t kProbe = 4096;
    const std::optional<std::size_t> before = bytesInUse();
    if (!before) {
        return "this C library tells no count of what malloc holds";
    }
    // Held through a volatile pointer, so that the compiler cannot drop the pair of calls.
    void* volatile probe = std::malloc(kProbe);
    const std::optional<std::size_t> during = bytesInUse();
    std::free(probe);
    if (probe == nullptr || !during || *during < *before + kProbe) {
        return "a malloc of 4096 bytes did not show in the count of what malloc holds: another "
               "malloc stands in for the one counted, as valgrind's does";
    }
    return "";
}

}  // namespace

MallocInUse mallocInUse()
{
    static const std::string whyUnseen = whyMallocUnseen();
    if (!whyUnseen.empty()) {
        return {std::nullopt, whyUnseen};
    }
    return {bytesInUse(), ""};
}

void* operator new(std::size_t size)
{
    ++allocations();
    // malloc(0) may give null, which new must not.
    if (void* const memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept
{
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return ::operator new(size, tag);
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t /*size*/) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t /*size*/) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t& /*tag*/) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t& /*tag*/) noexcept
{
    std::free(memory);
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    ++allocations();
    // aligned_alloc takes only a size that is a multiple of the alignment.
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (size + align - 1) / align * align;
    if (void* const memory = std::aligned_alloc(align, rounded == 0 ? align : rounded)) {
        return memory;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return ::operator new(size, alignment);
}

void* operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t& /*tag*/) noexcept
{
    try {
        return ::operator new(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t& tag) noexcept
{
    return ::operator new(size, alignment, tag);
}

void operator delete(void* memory, std::align_val_t /*alignment*/) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::align_val_t /*alignment*/) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::align_val_t /*alignment*/,
                     const std::nothrow_t& /*tag*/) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::align_val_t /*alignment*/,
                       const std::nothrow_t& /*tag*/) noexcept
{
    std::free(memory);
}
