#include "dump/dump.h"

namespace {

constexpr int kWriterPiece = 131072;
// An idle writer sleeps until this much is queued, so that a producer slower
// than the file wakes it once per half ring, not once per piece: at most one
// sample in many pays for the signal. The producer waits only while at least
// half the ring is stored, so the writer is never asleep then.
constexpr int kWakeWhenQueued = int(CDumpRing::kCapacity / 2);
constexpr DWORD kWriterEndWaitMs = 5000;

} // namespace

HRESULT CDump::StartWriter() {
    if (callbackMode.load()) {
        return S_OK;
    }
    CAutoLock guard(&fileLock);
    if (WriterRunning() || !ring.IsUsable()) {
        return S_OK;
    }
    // A thread that cannot be created leaves no writer: nothing is queued and
    // the next stop has nothing to wait for.
    writerThread.store(CreateThread(nullptr, 0, WriterRoutine, this, 0, nullptr));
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
    WaitForSingleObject(ring.DoneEvent(), INFINITE);
    WaitForSingleObject(thread, kWriterEndWaitMs);
    writerThread.store(nullptr);
    CloseHandle(thread);
    return S_OK;
}

HRESULT CDump::QueueData(const BYTE* bytes, int length) {
    // Without a writer nothing would ever drain the ring.
    if (WriterRunning()) {
        QueueIntoRing(ring, bytes, length);
    }
    return S_OK;
}
