#pragma once
// Whether this build runs under a sanitizer: TRAVOX_ASAN for the address
// sanitizer, TRAVOX_TSAN for the thread sanitizer. GCC says so by its own
// macros; clang before 16 only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define TRAVOX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRAVOX_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define TRAVOX_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TRAVOX_TSAN 1
#endif
#endif
