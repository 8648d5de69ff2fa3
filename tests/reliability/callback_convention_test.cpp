// The module calls a host's callbacks as the callback types declare them, __cdecl, whatever
// convention the host's compiler uses by default. On 32-bit a caller and a callee that disagree
// leave the stack unbalanced by the arguments' bytes at every call, which a few thousand calls
// turn into a crash or into wrong arguments; on 64-bit there is one convention and the case
// checks the arguments alone.
#include "tests/reliability/module_dump.h"
#include "tests/reliability/stdcall_default_host.h"

#include <numeric>
#include <ostream>

namespace {

struct ShapeCase {
    const char* label;
    HostShape shape;
    bool toldTimes; // the time (timed) or the start and duration (sample)
    bool toldDuration;
    bool toldSync;
};

void PrintTo(const ShapeCase& c, std::ostream* out) {
    *out << c.label;
}

class HostConventionTest : public ModuleGraphTest, public testing::WithParamInterface<ShapeCase> {};

TEST_P(HostConventionTest, ThousandsOfCallsReachAStdcallDefaultHostWithTheirArguments) {
    const ShapeCase& c = GetParam();
    HostTally tally{};
    ASSERT_EQ(InstallHostCallback(dump.filter.Get(), c.shape, &tally), S_OK);

    // Times past 32 bits, so that each 64-bit argument needs both of its halves.
    const int samples = 3000;
    const REFERENCE_TIME first = 5'000'000'000LL, step = 400'000;
    std::vector<PushSample> stream;
    LONGLONG bytes = 0, starts = 0;
    unsigned checksum = 0;
    for (int i = 0; i < samples; ++i) {
        PushSample sample = Payload(Pattern(64 + i % 300, unsigned(i)), true);
        sample.hasStart = sample.hasStop = true;
        sample.start = first + i * step;
        sample.stop = sample.start + step;
        bytes += LONGLONG(sample.bytes.size());
        checksum = std::accumulate(sample.bytes.begin(), sample.bytes.end(), checksum);
        starts += sample.start;
        stream.push_back(std::move(sample));
    }
    ASSERT_EQ(graph.Run(), S_OK);
    DeliverAll(stream);
    EXPECT_EQ(source->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(graph.WaitForComplete(10'000), S_OK);
    ASSERT_EQ(graph.Stop(), S_OK);

    EXPECT_EQ(tally.calls, samples);
    EXPECT_EQ(tally.endOfStreamCalls, 1);
    EXPECT_EQ(tally.foreignContexts, 0);
    EXPECT_EQ(tally.bytes, bytes);
    EXPECT_EQ(tally.checksum, checksum);
    EXPECT_EQ(tally.timeSum, c.toldTimes ? starts : 0);
    EXPECT_EQ(tally.durationSum, c.toldDuration ? samples * step : 0);
    EXPECT_EQ(tally.syncPoints, c.toldSync ? samples : 0);
}

INSTANTIATE_TEST_SUITE_P(Shapes, HostConventionTest,
                         testing::Values(ShapeCase{"buffer", HostBuffer, false, false, false},
                                         ShapeCase{"timed", HostTimed, true, false, false},
                                         ShapeCase{"sample", HostSample, true, true, true},
                                         ShapeCase{"flagged", HostFlagged, false, false, true}),
                         [](const testing::TestParamInfo<ShapeCase>& info) {
                             return std::string(info.param.label);
                         });

} // namespace
