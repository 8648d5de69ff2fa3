#include "dump/dump.h"

#include "delivery/records.h"

#include <array>

namespace {

// A callback accepts its data by returning exactly 1.
HRESULT AcceptanceOf(int answer) {
    return answer == 1 ? S_OK : E_FAIL;
}

} // namespace

HRESULT CDump::DeliverSample(IMediaSample* sample, BYTE* data, REFERENCE_TIME time,
                             BOOL syncPoint) {
    if (runState.load() == 1) {
        return S_OK;
    }
    const int length = sample->GetActualDataLength();
    // Loaded once, so that the end code, the frame header and the payload of one
    // sample reach the same function and context even if a host replaces it meanwhile.
    const InstalledCallback<BufferCallback> buffer = bufferCallback.Load();
    const bool framed = framedOutput.load() != 0;

    if (mpegEndCodes.load() == 1 && BeginsWithSequenceHeader(data, length)) {
        if (seenSequenceHeader.exchange(true)) {
            // Records handed to a callback are copies made for this one call.
            if (buffer.IsInstalled() && framed) {
                std::array<BYTE, kFramedEndCode.size()> record = kFramedEndCode;
                buffer.function(record.data(), static_cast<int>(record.size()), FALSE,
                                buffer.context);
            } else if (buffer.IsInstalled()) {
                std::array<BYTE, kEndCode.size()> record = kEndCode;
                buffer.function(record.data(), static_cast<int>(record.size()), FALSE,
                                buffer.context);
            } else {
                QueueData(kEndCode.data(), static_cast<int>(kEndCode.size()));
            }
        }
    }

    if (buffer.IsInstalled()) {
        if (framed) {
            FrameHeader header = EncodeFrameHeader(time, length);
            buffer.function(header.data(), static_cast<int>(header.size()), FALSE, buffer.context);
        }
        return AcceptanceOf(buffer.function(data, length, FALSE, buffer.context));
    }
    if (const auto timed = timedCallback.Load(); timed.IsInstalled()) {
        return AcceptanceOf(timed.function(syncPoint ? time : -1, data, length, timed.context));
    }
    if (const auto sampled = sampleCallback.Load(); sampled.IsInstalled()) {
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        sample->GetTime(&start, &stop);
        return AcceptanceOf(
            sampled.function(start, stop - start, syncPoint, data, length, sampled.context));
    }
    if (const auto flagged = flaggedCallback.Load(); flagged.IsInstalled()) {
        return AcceptanceOf(flagged.function(data, length, syncPoint, FALSE, flagged.context));
    }
    if (writeFailed.load() || fileHandle.load() == INVALID_HANDLE_VALUE) {
        return S_OK;
    }
    return QueueData(data, length);
}
