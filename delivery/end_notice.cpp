#include "dump/dump.h"

HRESULT CDump::SendEndNotice() {
    CAutoLock lock(&receiveLock);
    // Marked before the calls: a callback that stops the filter from its end-of-stream call
    // must not get the notice again, nested inside the first.
    if (stream.endNoticeSent.exchange(true)) {
        return S_OK;
    }
    // Every installed callback hears of the end, and none can refuse it.
    if (const auto buffer = callbacks.buffer.Load(); buffer.IsInstalled()) {
        buffer.function(nullptr, 0, TRUE, buffer.context);
    }
    if (const auto timed = callbacks.timed.Load(); timed.IsInstalled()) {
        timed.function(-1, nullptr, 0, timed.context);
    }
    if (const auto sampled = callbacks.sampled.Load(); sampled.IsInstalled()) {
        sampled.function(-1, -1, FALSE, nullptr, 0, sampled.context);
    }
    if (const auto flagged = callbacks.flagged.Load(); flagged.IsInstalled()) {
        flagged.function(nullptr, 0, FALSE, TRUE, flagged.context);
    }
    return S_OK;
}
