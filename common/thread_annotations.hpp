// Attributes that let Clang check, at compile time, that state is touched only under the mutex
// that guards it (-Wthread-safety; scripts/test builds the server and the client that way).
// Other compilers ignore them. The mutex and lock types that carry them are in common/mutex.hpp.
//
//   GUARDED_BY(m)      a field read or written only with `m` held
//   PT_GUARDED_BY(m)   what a pointer field points to, touched only with `m` held
//   REQUIRES(m)        a function called with `m` held (exclusively)
//   REQUIRES_SHARED(m) a function called with `m` held, shared at least
//   EXCLUDES(m)        a function called without `m` (it takes it itself)
//   ACQUIRED_BEFORE(m) a mutex taken before `m` whenever a thread holds both
#pragma once

#if defined(__clang__)
#define NORVEL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define NORVEL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) NORVEL_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY NORVEL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) NORVEL_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) NORVEL_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) NORVEL_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) NORVEL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) NORVEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) NORVEL_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) NORVEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) NORVEL_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) NORVEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) NORVEL_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) NORVEL_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define EXCLUDES(...) NORVEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) NORVEL_THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS NORVEL_THREAD_ANNOTATION(no_thread_safety_analysis)
