// Lock annotations that clang checks at compile time (-Wthread-safety, turned on for clang builds in
// CMakeLists.txt): a lock type is a CAPABILITY, its lock and unlock ACQUIRE and RELEASE it, a lock
// holder object is a SCOPED_CAPABILITY, data a lock protects is GUARDED_BY it (PT_GUARDED_BY for what
// a pointer points to), and a function that expects its caller to hold the lock REQUIRES it. Other
// compilers see nothing: the macros expand to nothing there.
//
// The analysis looks at one function at a time and knows nothing of recursion: a recursive lock taken
// again by a callee is not flagged, and data read without the lock on purpose (a figure read for a
// display while it changes) is not annotated at all rather than excused.
#pragma once

#if defined(__clang__)
#define QM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QM_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) QM_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY QM_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(lock) QM_THREAD_ANNOTATION(guarded_by(lock))
#define PT_GUARDED_BY(lock) QM_THREAD_ANNOTATION(pt_guarded_by(lock))
#define REQUIRES(...) QM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QM_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) QM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
