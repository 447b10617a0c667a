// Whether this build is under AddressSanitizer, as the programs the tests start then are too, by
// the same flags: GCC says so by a macro, clang by a feature.

#pragma once

#ifdef __SANITIZE_ADDRESS__
#define PRINT_BACKWARDS_TESTS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PRINT_BACKWARDS_TESTS_ASAN 1
#endif
#endif

#ifdef PRINT_BACKWARDS_TESTS_ASAN
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
