#pragma once
// Annotations for Clang's thread-safety analysis (-Wthread-safety): which lock guards a field,
// which lock a function needs held or must not hold, and which functions take and give up a
// lock. cmake/thread-safety-check runs the analysis over the module's sources; the build's own
// compiler, gcc, does not know the attributes, and for it every macro expands to nothing.
#if defined(__clang__)
#define VXDUMP_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VXDUMP_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#define CAPABILITY(name) VXDUMP_THREAD_ANNOTATION(capability(name))
// A class whose objects hold a lock from their construction to their destruction.
#define SCOPED_CAPABILITY VXDUMP_THREAD_ANNOTATION(scoped_lockable)

// A field read only with the lock held (shared or exclusively) and written only with it held
// exclusively; PT_GUARDED_BY: the same for what a pointer field points to.
#define GUARDED_BY(lock) VXDUMP_THREAD_ANNOTATION(guarded_by(lock))
#define PT_GUARDED_BY(lock) VXDUMP_THREAD_ANNOTATION(pt_guarded_by(lock))

// A function called only with the locks held, exclusively or at least shared.
#define REQUIRES(...) VXDUMP_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) VXDUMP_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// A function never called with the locks held: it takes them itself, or waits for a thread that
// does.
#define EXCLUDES(...) VXDUMP_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// A function that returns with the locks held, or that gives them up; without an argument, the
// lock is the object itself.
#define ACQUIRE(...) VXDUMP_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VXDUMP_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) VXDUMP_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VXDUMP_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))

// A function that returns the lock given to it, so that the analysis knows the two are one.
#define RETURN_CAPABILITY(lock) VXDUMP_THREAD_ANNOTATION(lock_returned(lock))

// A function the analysis does not check, each use with the reason beside it: a locking pattern
// the analysis cannot follow.
#define NO_THREAD_SAFETY_ANALYSIS VXDUMP_THREAD_ANNOTATION(no_thread_safety_analysis)
