/*
 * Stamps successive payloads with times derived from a running byte offset, and flags sync points
 * either by sample count or by content.
 */
#include "tools/record/stream_plan.h"

namespace {

constexpr std::uint64_t unitsPerSecond = 10'000'000;

} // namespace

StreamPlan::StreamPlan(const RecordOptions& options, std::unique_ptr<PayloadSource> payloads)
    : payloads(std::move(payloads)), rate(options.rate), syncEvery(options.syncEvery),
      limit(options.deliveredSamples) {}

// Splitting off whole seconds keeps the product from overflowing at large positions. At rate
// 1,000,000, position 2,500,000 gives 2 * 10,000,000 + 500,000 * 10,000,000 / 1,000,000 =
// 25,000,000 units, or 2.5 s. The rate must not be zero.
REFERENCE_TIME StreamPlan::TimeAt(std::uint64_t position) const {
    return REFERENCE_TIME(position / rate * unitsPerSecond +
                          position % rate * unitsPerSecond / rate);
}

bool StreamPlan::Next(PushSample& sample) {
    // The limit is tested first, so reaching it takes nothing more from the source.
    if ((limit && index == *limit) || !payloads->Next(sample.bytes)) {
        return false;
    }
    sample.hasStart = sample.hasStop = rate != 0;
    // Both times come from the total offset, so one sample's stop equals the next one's start and
    // rounding never adds up.
    if (rate) {
        sample.start = TimeAt(offset);
        sample.stop = TimeAt(offset + sample.bytes.size());
    }
    sample.sync = syncEvery ? index % *syncEvery == 0
                            : BeginsWithSequenceHeader(sample.bytes.data(), sample.bytes.size());
    offset += sample.bytes.size();
    ++index;
    return true;
}
