#include "dump/dump.h"

#include "delivery/records.h"

#include <vfwmsgs.h>

#include <array>

namespace {

// A callback accepts its data by returning exactly 1.
HRESULT AcceptanceOf(int answer) {
    return answer == 1 ? S_OK : E_FAIL;
}

// A sample that lies about its buffer is not read: its payload would lie outside it.
HRESULT CheckPayload(IMediaSample* sample, const BYTE* data, int length) {
    if (!data) {
        return E_POINTER;
    }
    if (length < 0) {
        return E_INVALIDARG;
    }
    return length > sample->GetSize() ? VFW_E_BUFFER_OVERFLOW : S_OK;
}

// The signed difference with two's-complement wrap, for times at the ends of the range.
REFERENCE_TIME WrappedDifference(REFERENCE_TIME stop, REFERENCE_TIME start) {
    return REFERENCE_TIME(static_cast<unsigned long long>(stop) -
                          static_cast<unsigned long long>(start));
}

} // namespace

HRESULT CDump::DeliverSample(IMediaSample* sample, BYTE* data, REFERENCE_TIME time,
                             BOOL syncPoint) {
    const int length = sample->GetActualDataLength();
    if (const HRESULT checked = CheckPayload(sample, data, length); FAILED(checked)) {
        return checked;
    }
    if (stream.runState.load() == 1) {
        return S_OK;
    }
    // Loaded once, so that the end code, the frame header and the payload of one
    // sample reach the same function and context even if a host replaces it meanwhile.
    const InstalledCallback<BufferCallback> buffer = callbacks.buffer.Load();
    const bool framed = framedOutput.load() != 0;

    if (mpegEndCodes.load() == 1 && BeginsWithSequenceHeader(data, length)) {
        if (stream.seenSequenceHeader.exchange(true)) {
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
                output.Queue(kEndCode.data(), static_cast<int>(kEndCode.size()));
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
    if (const auto timed = callbacks.timed.Load(); timed.IsInstalled()) {
        return AcceptanceOf(timed.function(syncPoint ? time : -1, data, length, timed.context));
    }
    if (const auto sampled = callbacks.sampled.Load(); sampled.IsInstalled()) {
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        sample->GetTime(&start, &stop);
        return AcceptanceOf(sampled.function(start, WrappedDifference(stop, start), syncPoint, data,
                                             length, sampled.context));
    }
    if (const auto flagged = callbacks.flagged.Load(); flagged.IsInstalled()) {
        return AcceptanceOf(flagged.function(data, length, syncPoint, FALSE, flagged.context));
    }
    // After a failed write, or with no file, payloads are dropped: the failure was reported when
    // it happened, and the upstream filter keeps streaming.
    if (output.TakesData()) {
        output.Queue(data, length);
    }
    return S_OK;
}
