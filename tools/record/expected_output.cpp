#include "tools/record/expected_output.h"

#include "tools/record/payload_source.h"
#include "tools/record/stream_content.h"
#include "tools/record/stream_plan.h"

#include <algorithm>

namespace {

constexpr BYTE endCode[] = {0x00, 0x00, 0x01, 0xB7};
constexpr BYTE framedEndCode[] = {0, 0, 0, 0, 4, 0, 0, 0, 0x00, 0x00, 0x01, 0xB7};

void PutLittleEndian(BYTE* into, std::int32_t value) {
    auto bits = std::uint32_t(value);
    for (int i = 0; i < 4; ++i) {
        into[i] = BYTE(bits >> (8 * i));
    }
}

CallbackCall PayloadCall(OutputMode mode, const PushSample& sample, REFERENCE_TIME settled) {
    CallbackCall call{true, int(sample.bytes.size())};
    switch (mode) {
    case OutputMode::TimedCallback:
        call.time = sample.sync ? settled : -1;
        break;
    case OutputMode::SampleCallback:
        // The sample's own stamps; a sample without them leaves both at 0.
        if (sample.hasStart) {
            call.time = sample.start;
            call.duration = sample.stop - sample.start;
        }
        call.sync = sample.sync;
        break;
    case OutputMode::FlaggedCallback:
        call.sync = sample.sync;
        break;
    default:
        break;
    }
    return call;
}

CallbackCall EndOfStreamCall(OutputMode mode) {
    CallbackCall call;
    call.endOfStream = TRUE;
    if (mode == OutputMode::TimedCallback || mode == OutputMode::SampleCallback) {
        call.time = -1;
    }
    if (mode == OutputMode::SampleCallback) {
        call.duration = -1;
    }
    return call;
}

ExpectedPiece BufferPiece(const BYTE* data, size_t size) {
    return {CallbackCall{true, int(size)}, data, size};
}

} // namespace

namespace {

// A parser's stream, in the writer's pieces so that the check reads the file in step.
std::string WalkStreamContent(const RecordOptions& options,
                              const std::function<bool(const ExpectedPiece&)>& visit) {
    StreamContent content = ReadStreamContent(options.input, options.stream);
    if (content.kind.empty()) {
        return content.failure;
    }
    size_t size = content.bytes.size();
    if (options.deliveredBytes) {
        size = size_t(std::min<std::uint64_t>(size, *options.deliveredBytes));
    }
    for (size_t position = 0; position < size; position += writerPiece) {
        size_t piece = size_t(std::min<std::uint64_t>(writerPiece, size - position));
        if (!visit(BufferPiece(content.bytes.data() + position, piece))) {
            break;
        }
    }
    return {};
}

} // namespace

std::string WalkExpectedPieces(const RecordOptions& options,
                               const std::function<bool(const ExpectedPiece&)>& visit) {
    if (options.demux) {
        return WalkStreamContent(options, visit);
    }
    std::string error;
    auto payloads = OpenPayloads(options, error);
    if (!payloads) {
        return error;
    }
    StreamPlan plan(options, std::move(payloads));
    const OutputMode mode = options.mode;
    const bool framed = mode == OutputMode::BufferCallback && options.framed;
    // Only the buffer callback and the file receive end codes: with another callback they go
    // to the file path, which has no file in callback mode.
    const bool endCodesDelivered =
        options.endCodes && (mode == OutputMode::File || mode == OutputMode::BufferCallback);
    bool seenSequenceHeader = false;
    REFERENCE_TIME lastSampleTime = 0;
    PushSample sample;
    while (plan.Next(sample)) {
        // The sink's pin carries a sync point's time forward to the samples that follow it.
        REFERENCE_TIME settled = sample.sync && sample.hasStart ? sample.start : lastSampleTime;
        lastSampleTime = settled;

        if (options.endCodes &&
            BeginsWithSequenceHeader(sample.bytes.data(), sample.bytes.size())) {
            if (seenSequenceHeader && endCodesDelivered) {
                ExpectedPiece piece = framed ? BufferPiece(framedEndCode, sizeof framedEndCode)
                                             : BufferPiece(endCode, sizeof endCode);
                if (!visit(piece)) {
                    return {};
                }
            }
            seenSequenceHeader = true;
        }
        if (framed) {
            BYTE header[8];
            // 90 kHz ticks, truncated toward zero, kept to their low 32 bits.
            PutLittleEndian(header, std::int32_t(settled * 9 / 1000));
            PutLittleEndian(header + 4, std::int32_t(sample.bytes.size()));
            if (!visit(BufferPiece(header, sizeof header))) {
                return {};
            }
        }
        ExpectedPiece piece{PayloadCall(mode, sample, settled), sample.bytes.data(),
                            sample.bytes.size()};
        if (!visit(piece)) {
            return {};
        }
    }
    if (std::string failure = plan.Payloads().Failure(); !failure.empty()) {
        return failure;
    }
    if (mode != OutputMode::File) {
        visit({EndOfStreamCall(mode), nullptr, 0});
    }
    return {};
}

ExpectedTotals CountExpected(const RecordOptions& options) {
    ExpectedTotals totals;
    totals.failure = WalkExpectedPieces(options, [&](const ExpectedPiece& piece) {
        totals.delivered += piece.size;
        ++totals.calls;
        return true;
    });
    if (options.mode != OutputMode::File) {
        totals.written = totals.delivered;
        return totals;
    }
    totals.calls = 0;
    totals.written = totals.delivered;
    // The writer adds each piece to its count before it writes, and refuses whole every piece
    // that takes the count beyond the limit, so the file keeps the pieces below it.
    if (options.sizeLimit && totals.delivered > options.sizeLimit) {
        totals.written = options.sizeLimit / writerPiece * writerPiece;
        totals.sizeLimitNotice = true;
    }
    return totals;
}
