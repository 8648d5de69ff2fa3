#include "baseclasses/lock_order.h"

#ifdef VXDUMP_LOCK_CHECKS

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// More locks than a thread of this code ever holds at once.
constexpr int kMostHeld = 16;
constexpr UINT kFailureExitCode = 3;

struct HeldLock {
    const void* lock;
    const char* name;
    int rank;
};

// The locks a thread holds, in the order it took them. Every lock was taken above the rank of
// those before it, and a release keeps the order of the others, so the ranks increase along the
// record and its last lock is the one of the highest rank.
struct HeldLocks {
    HeldLock locks[kMostHeld];
    int count;

    const HeldLock* Last() const { return count ? &locks[count - 1] : nullptr; }
};

void EndProcess(const char* message) {
    fprintf(stderr, "%s\n", message);
    fflush(stderr);
    // At once: exit handlers and destructors of a process that broke its lock order may block.
    TerminateProcess(GetCurrentProcess(), kFailureExitCode);
}

// A thread's record lives while the thread holds a lock: made when it takes its first, freed
// when it lets its last one go, so that a thread that ends holding none leaves nothing behind. A
// plain thread-local slot with no callback into this code: thread_local is emulated by the
// toolchain with allocations that end the process when they fail (every failure injected into a
// test build's allocations would then crash the checks), and a fiber-local slot's callback would
// be called at threads' ends after the module is gone.
const DWORD recordSlot = TlsAlloc();
const HeldLocks noneHeld{};

const HeldLocks& Held() {
    const auto* record = static_cast<const HeldLocks*>(TlsGetValue(recordSlot));
    return record ? *record : noneHeld;
}

HeldLocks& HeldToChange() {
    auto* record = static_cast<HeldLocks*>(TlsGetValue(recordSlot));
    if (!record) {
        record = static_cast<HeldLocks*>(
            HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(HeldLocks)));
        if (!record || !TlsSetValue(recordSlot, record)) {
            EndProcess("lock order checks: no record for this thread");
        }
    }
    return *record;
}

void ForgetIfNoneHeld(HeldLocks& record) {
    if (record.count == 0) {
        TlsSetValue(recordSlot, nullptr);
        HeapFree(GetProcessHeap(), 0, &record);
    }
}

std::atomic<LockOrderFailureHandler> failureHandler{EndProcess};

void Fail(const char* format, ...) {
    char message[384] = "lock order violation: ";
    const size_t prefix = strlen(message);
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(message + prefix, sizeof message - prefix, format, arguments);
    va_end(arguments);
    failureHandler.load()(message);
    // A handler that returns would let the thread go on into the deadlock or the wait it was
    // warned of.
    EndProcess(message);
}

void CheckBlocking(const char* call, const void* allowedHeldLock, const void* alsoAllowed) {
    const HeldLocks& record = Held();
    for (int i = record.count - 1; i >= 0; --i) {
        const HeldLock& lock = record.locks[i];
        if (lock.lock != allowedHeldLock && (!alsoAllowed || lock.lock != alsoAllowed)) {
            Fail("blocking call \"%s\" while holding \"%s\" (rank %d)", call, lock.name, lock.rank);
        }
    }
}

} // namespace

void LockOrderAcquire(const void* lock, const char* name, int rank) {
    HeldLocks& record = HeldToChange();
    for (int i = 0; i < record.count; ++i) {
        if (record.locks[i].lock == lock) {
            Fail("taking \"%s\" (rank %d) again while this thread holds it: it would wait for "
                 "itself",
                 name, rank);
        }
    }
    if (const HeldLock* last = record.Last(); last && last->rank >= rank) {
        Fail("taking \"%s\" (rank %d) while holding \"%s\" (rank %d)", name, rank, last->name,
             last->rank);
    }
    if (record.count == kMostHeld) {
        Fail("taking \"%s\" (rank %d) while holding %d locks, more than the record keeps", name,
             rank, record.count);
    }
    record.locks[record.count++] = HeldLock{lock, name, rank};
}

void LockOrderRelease(const void* lock, const char* name) {
    HeldLocks& record = HeldToChange();
    for (int i = record.count - 1; i >= 0; --i) {
        if (record.locks[i].lock == lock) {
            std::copy(record.locks + i + 1, record.locks + record.count, record.locks + i);
            --record.count;
            ForgetIfNoneHeld(record);
            return;
        }
    }
    Fail("releasing \"%s\", which this thread does not hold", name);
}

void LockOrderBlockingCall(const char* call) {
    CheckBlocking(call, nullptr, nullptr);
}

void LockOrderBlockingCall(const char* call, const void* allowedHeldLock) {
    CheckBlocking(call, allowedHeldLock, nullptr);
}

void LockOrderBlockingCall(const char* call, const void* allowedHeldLock, const void* alsoAllowed) {
    CheckBlocking(call, allowedHeldLock, alsoAllowed);
}

void LockOrderForeignCall(const char* call, int mayHoldUpTo) {
    // The lock of the highest rank is the last one taken.
    if (const HeldLock* last = Held().Last(); last && last->rank > mayHoldUpTo) {
        Fail("call into another component \"%s\" while holding \"%s\" (rank %d)", call, last->name,
             last->rank);
    }
}

LockOrderFailureHandler SetLockOrderFailureHandler(LockOrderFailureHandler handler) {
    return failureHandler.exchange(handler ? handler : EndProcess);
}

#endif
