#pragma once
// The samples the recorder sends: the payloads of the source with the time stamps and sync-point
// flags the options give them. Replayed from the same options, a plan yields the same samples,
// which is what the output is checked against.
#include "tools/common/push_source.h"
#include "tools/record/payload_source.h"

class StreamPlan {
public:
    StreamPlan(const RecordOptions& options, std::unique_ptr<PayloadSource> payloads);

    // Fills the next sample; false at the end of the stream.
    bool Next(PushSample& sample);

    const PayloadSource& Payloads() const { return *payloads; }

private:
    // Reference time of a byte position at the planned rate.
    REFERENCE_TIME TimeAt(std::uint64_t position) const;

    std::unique_ptr<PayloadSource> payloads;
    std::uint64_t rate;
    std::optional<std::uint32_t> syncEvery;
    std::optional<std::uint64_t> limit; // the samples an interrupted run sent
    std::uint64_t offset = 0;
    std::uint64_t index = 0;
};
