#include "dump/dump.h"
#include "output/failure_result.h"

namespace {

constexpr int kWriterPiece = 131072;
// An idle writer sleeps until this much is queued, so that a producer slower
// than the file wakes it once per half ring, not once per piece: at most one
// sample in many pays for the signal. The producer waits only while at least
// half the ring is stored, so the writer is never asleep then.
constexpr int kWakeWhenQueued = int(CDumpRing::kCapacity / 2);
constexpr DWORD kWriterEndWaitMs = 5000;
// A writer that completes no write for this long writes to an output that takes no data (a pipe
// whose reader stalls, a hung share): Stop and the last Release give up on it then.
constexpr DWORD kStalledWriterMs = 10000;
// How often a given-up writer's pending write is cancelled again until the writer has ended: it
// may have been about to start one when it was first cancelled.
constexpr DWORD kCancelAgainMs = 50;

} // namespace

HRESULT CDump::StartWriter() {
    if (callbackMode.load()) {
        return S_OK;
    }
    CAutoLock guard(&fileLock);
    // A writer without an open file would drop every byte it was given.
    if (WriterRunning() || !ring.IsUsable() || fileHandle.load() == INVALID_HANDLE_VALUE) {
        return S_OK;
    }
    drainCancelled.store(false);
    // A thread that cannot be created leaves no writer: nothing is queued and
    // the next stop has nothing to wait for.
    const HANDLE thread = CreateThread(nullptr, 0, WriterRoutine, this, 0, nullptr);
    if (!thread) {
        return FailureResult(GetLastError());
    }
    writerThread.store(thread);
    return S_OK;
}

DWORD WINAPI CDump::WriterRoutine(LPVOID dump) {
    static_cast<CDump*>(dump)->DrainRing();
    return S_OK;
}

// Writes full pieces until the ring is stopped, then what is left, then hands
// the ring back. Failed or refused writes do not end the loop.
void CDump::DrainRing() {
    int granted = kWriterPiece;
    long position = ring.WaitRead(&granted, kWakeWhenQueued);
    while (granted == kWriterPiece) {
        WriteFileData(ring.Data() + position, granted);
        writerProgress.fetch_add(1, std::memory_order_relaxed);
        ring.ReadDone(granted);
        granted = kWriterPiece;
        position = ring.WaitRead(&granted, kWakeWhenQueued);
    }
    // The last bytes are not committed: FinishRead's reset discards them.
    if (granted > 0) {
        WriteFileData(ring.Data() + position, granted);
    }
    ring.FinishRead();
}

HRESULT CDump::StopWriter() {
    CAutoLock guard(&receiveLock);
    const HANDLE thread = writerThread.load();
    if (!thread) {
        return S_OK;
    }
    // Ends: the writer leaves WaitRead once the ring is stopped, and FinishRead
    // finds the stop event that Stop has just set.
    ring.Stop();
    WaitForDrain(thread);
    WaitForSingleObject(thread, kWriterEndWaitMs);
    writerThread.store(nullptr);
    CloseHandle(thread);
    return S_OK;
}

void CDump::WaitForDrain(HANDLE thread) {
    LONGLONG seen = writerProgress.load(std::memory_order_relaxed);
    DWORD wait = kStalledWriterMs;
    while (WaitForSingleObject(ring.DoneEvent(), wait) == WAIT_TIMEOUT) {
        const LONGLONG now = writerProgress.load(std::memory_order_relaxed);
        if (now != seen && !drainCancelled.load()) {
            seen = now;
            continue;
        }
        // What is left counts as failed writes, with their notices, and is not written.
        drainCancelled.store(true);
        CancelSynchronousIo(thread);
        wait = kCancelAgainMs;
    }
}

HRESULT CDump::QueueData(const BYTE* bytes, int length) {
    // Without a writer nothing would ever drain the ring.
    if (WriterRunning()) {
        QueueIntoRing(ring, bytes, length);
    }
    return S_OK;
}
