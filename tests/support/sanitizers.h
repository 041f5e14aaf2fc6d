// Whether the tests run under a sanitizer, for the cases whose bounds (on
// descriptors, memory or address space) the sanitizer's own runtime would
// break: it keeps a pipe and maps shadow memory of its own.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QORL_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QORL_TEST_UNDER_ASAN 1
#endif
#endif

#if defined(QORL_TEST_UNDER_ASAN) || defined(__SANITIZE_THREAD__)
#define QORL_TEST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QORL_TEST_UNDER_SANITIZER 1
#endif
#endif
