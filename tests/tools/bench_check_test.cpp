// What the benchmark's figures rest on: the check of each output file against the stream, and
// the percentiles of the call times.
#include "tests/support/scratch.h"
#include "tools/bench/call_times.h"
#include "tools/bench/stream_pattern.h"
#include "tools/bench/stopwatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// Together the two constants give a stream of 4096 * 300 = 1,228,800 bytes. The corruptions below
// use fixed offsets, so a smaller stream must still reach past byte 123,456 and the end of sample
// 8.
constexpr long kSampleSize = 4096;
constexpr long kSamples = 300;

using Bytes = std::vector<BYTE>;

struct Corruption {
    const char* name;
    std::function<void(Bytes&)> apply; // empty: the file is left as streamed
    bool matches;
};

void PrintTo(const Corruption& corruption, std::ostream* out) {
    *out << corruption.name;
}

const Corruption kCorruptions[] = {
    {"AsStreamed", {}, true},
    {"OneByteChanged", [](Bytes& bytes) { bytes[123456] ^= 1; }, false},
    // A whole sample in place of another has the right pattern but the wrong number.
    {"SampleRepeated",
     [](Bytes& bytes) {
         // Sample 7 overwrites sample 8, bytes 32,768 to 36,863; the file keeps its length.
         std::copy_n(bytes.begin() + 7 * kSampleSize, kSampleSize, bytes.begin() + 8 * kSampleSize);
     },
     false},
    {"LastByteMissing", [](Bytes& bytes) { bytes.pop_back(); }, false},
    {"OneByteMore", [](Bytes& bytes) { bytes.push_back(0); }, false},
};

class StreamCheckTest : public testing::TestWithParam<Corruption> {};

TEST_P(StreamCheckTest, FileMatchesOnlyTheStreamAsItWasStreamed) {
    ScratchFolder scratch;
    const StreamPattern pattern(kSampleSize);
    Bytes bytes(size_t(kSampleSize * kSamples));
    pattern.Fill(bytes.data(), 0, kSamples);
    // Calling an empty std::function throws, so the AsStreamed row must skip the call.
    if (GetParam().apply) {
        GetParam().apply(bytes);
    }
    const std::wstring path = scratch.File(L"stream.bin");
    ASSERT_TRUE(WriteFileBytes(path, bytes));

    std::string why;
    EXPECT_EQ(pattern.FileMatches(path, kSampleSize * kSamples, why), GetParam().matches) << why;
    // The reason has to be filled in exactly when the check fails: a match that leaves text in it
    // fails here too.
    EXPECT_EQ(why.empty(), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Files, StreamCheckTest, testing::ValuesIn(kCorruptions),
                         [](const testing::TestParamInfo<Corruption>& info) {
                             return std::string(info.param.name);
                         });

TEST(StreamPattern, StampingReusedBytesGivesTheNextSamplesWhole) {
    const StreamPattern pattern(8192);
    Bytes reused(8192), fresh(8192);
    pattern.Fill(reused.data(), 5, 1);
    // The buffer still holds sample 5, so any byte that Stamp leaves alone must be the same in
    // samples 5 and 9.
    pattern.Stamp(reused.data(), 9, 1);
    pattern.Fill(fresh.data(), 9, 1);
    EXPECT_EQ(reused, fresh);
}

TEST(CallTimes, SummaryGivesNearestRankPercentilesInMicroseconds) {
    const double microsecondsPerTick = 1e6 / double(TicksPerSecond());
    CallTimes times(200);
    // The times go in from longest to shortest, so a summary that took them in the order of
    // arrival would give wrong ranks. With the values 1 to 200, the nearest rank for p50 is 0.50 *
    // 200 = 100 and for p99 0.99 * 200 = 198.
    for (LONGLONG ticks = 200; ticks >= 1; --ticks) {
        times.Add(ticks);
    }
    // If this were kept, it would become the maximum and the last check would fail.
    times.Add(999); // beyond the reserved room: not kept
    const CallSummary summary = times.Summarize();
    EXPECT_DOUBLE_EQ(summary.p50, 100 * microsecondsPerTick);
    EXPECT_DOUBLE_EQ(summary.p99, 198 * microsecondsPerTick);
    EXPECT_DOUBLE_EQ(summary.max, 200 * microsecondsPerTick);
}

} // namespace
