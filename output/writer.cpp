#include "output/output.h"

#include "output/failure_result.h"

namespace {

// An idle writer sleeps until half the ring is queued: a producer slower than the file wakes it
// once per half ring, not once per piece. The producer waits only while at least half the ring
// is stored, so the writer is never asleep then.
constexpr int kWakeWhenQueued = int(CDumpRing::kCapacity / 2);
constexpr UINT kWriteFailedMessage = WM_USER + 17;

} // namespace

// Failed or refused writes do not end the loop: the rest is still written and reported. The
// run's first failed write is told to the listener too.
void COutput::DrainRing() {
    bool told = false;
    const auto write = [this, &told](long position, int n) {
        const LONG failedBefore = failedWrites.load();
        const HRESULT written = WriteFileData(ring.Data() + position, n);
        if (!told && failedWrites.load() != failedBefore) {
            told = true;
            listener.RunWriteFailed(written);
        }
    };
    for (;;) {
        int granted = kWriterPiece;
        const long position = ring.WaitRead(&granted, kWakeWhenQueued);
        if (granted > 0) {
            write(position, granted);
        }
        // Less than a piece comes only after the stop: FinishRead's reset discards it.
        if (granted < kWriterPiece) {
            break;
        }
        ring.ReadDone(granted);
    }
    ring.FinishRead();
}

HRESULT COutput::WriteFileData(const BYTE* bytes, int n) {
    // Refused and failed bytes count too: the total is what was offered.
    const LONGLONG offered = bytesWritten.fetch_add(n) + n;
    const LONGLONG limit = settings.sizeLimit.load();
    if (limit != 0 && offered > limit) {
        if (!sizeLimitReported.exchange(true)) {
            PostMessageA(settings.sizeLimitWindow.load(), settings.sizeLimitMessage.load(), 0, 0);
        }
        return E_FAIL;
    }
    DWORD error = 0;
    if (WriteAll(file.load(), bytes, n, clock, callsEnded, &error)) {
        return S_OK;
    }
    writeFailed.store(true);
    failedWrites.fetch_add(1);
    HRESULT none = S_OK;
    firstFailure.compare_exchange_strong(none, FailureResult(error));
    if (const HWND window = settings.errorWindow.load()) {
        PostMessageA(window, kWriteFailedMessage, WPARAM(LONG_PTR(settings.errorId.load())),
                     LPARAM(error));
    }
    if (const HWND window = settings.failureWindow.load()) {
        PostMessageA(window, settings.failureMessage.load(), 0, 0);
    }
    return FailureResult(error);
}

void COutput::Queue(const BYTE* bytes, int length) {
    // Without a writer past its open nothing would ever drain the ring.
    if (takesData.load()) {
        QueueIntoRing(ring, bytes, length, [this] {
            CSlimExclusive guard(&stateLock);
            return WatchWorker();
        });
    }
}
