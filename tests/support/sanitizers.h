// Whether this build runs under AddressSanitizer, for the tests that measure memory.
#pragma once

// UNDER_ASAN is defined in a build with AddressSanitizer (g++ and clang),
// whose shadow memory makes peak-memory bounds meaningless.
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif
