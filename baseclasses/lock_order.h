#pragma once
// The order in which a thread may take locks, checked in test builds. Every lock has a name and
// a rank, and a thread takes locks only in increasing rank. With VXDUMP_LOCK_CHECKS defined each
// thread keeps a record of the locks it holds, so that a test fails the first time a thread
// breaks the order, even when no other thread is there to deadlock with it; and a blocking call
// (a wait, output I/O) or a call into another component that must never be made under a lock
// fails when made under one. Without it (the shipped
// module) every check compiles to nothing: the locks still keep their names and ranks, so that
// both builds lay them out alike.

// Ranks: a thread takes locks only in increasing rank.
enum LockRank : int {
    kRankFilter = 100,        // the filter's lock: state changes, connection, allocator negotiation
    kRankReceive = 200,       // the input pin's receive lock: delivery, end of stream
    kRankPassThru = 300,      // making the seeking pass-through
    kRankPinConnection = 400, // a pin's connection fields
    kRankFilterInfo = 410,    // a filter's graph, name and clock
    kRankAllocator = 500,     // an allocator's free list and properties
    kRankOutput = 600,        // the output's state (file, writer, operation in progress)
    kRankRingSleep = 710,     // the ring's sleep lock, which a stop takes to wake both sides
    kRankLeaf = 900,          // copies of a few words: callback slots, the file name
};

#ifdef VXDUMP_LOCK_CHECKS

// Called by a lock before the calling thread takes it, and not when a re-entrant lock is
// entered again: fails when the thread holds a lock of an equal or higher rank, `lock` itself
// included (a second hold of a lock that is not re-entrant waits for itself). Checked before
// the lock is taken, so that the failure is told instead of a deadlock.
void LockOrderAcquire(const void* lock, const char* name, int rank);
// Called by a lock when the calling thread gives up its last hold of it.
void LockOrderRelease(const void* lock, const char* name);

// Marks a blocking call (`call` names it): fails when the calling thread holds any lock.
void LockOrderBlockingCall(const char* call);
// The same, except that `allowedHeldLock` may be held, and only it: a wait that belongs to that
// lock's protocol, or a sleep on a condition variable that releases the lock for the sleep.
void LockOrderBlockingCall(const char* call, const void* allowedHeldLock);
// The same with a second lock that may be held: a sleep on a condition variable, which releases
// its own lock for the sleep, within the protocol of the other (null: none).
void LockOrderBlockingCall(const char* call, const void* allowedHeldLock, const void* alsoAllowed);

// Marks a call into another component (`call` names it: "IMediaEventSink::Notify"), which may
// take locks of its own that a thread holds while it waits for one of ours: fails when the
// calling thread holds any lock. A call declared safe under the locks up to rank `mayHoldUpTo`,
// with the reason where it is made, fails only when the thread holds a lock ranked above it.
void LockOrderForeignCall(const char* call, int mayHoldUpTo = 0);

// What a failure calls with its message. A handler does not return: the default one writes the
// message to stderr and ends the process with exit code 3; a test's handler may throw instead,
// which abandons the lock or the call that failed. Returns the handler it replaces.
using LockOrderFailureHandler = void (*)(const char* message);
LockOrderFailureHandler SetLockOrderFailureHandler(LockOrderFailureHandler handler);

#else

inline void LockOrderAcquire(const void*, const char*, int) {}
inline void LockOrderRelease(const void*, const char*) {}
inline void LockOrderBlockingCall(const char*) {}
inline void LockOrderBlockingCall(const char*, const void*) {}
inline void LockOrderBlockingCall(const char*, const void*, const void*) {}
inline void LockOrderForeignCall(const char*, int = 0) {}

#endif
