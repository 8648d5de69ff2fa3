/*
 * Checks the end-of-stream notice that SendEndNotice gives to the callbacks. Unlike a sample,
 * which goes to the first installed callback, the notice goes to all of them, with null data, zero
 * length and the end marks of each shape. A flag in the stream state holds back a second notice
 * until it is cleared, so the test sends twice, clears the flag and sends again.
 */
#include "tests/delivery/delivery_fixture.h"
#include "tests/support/dump_test_access.h"

#include <ostream>

namespace {

struct EndNoticeCase {
    const char* label;
    std::vector<Target> installed;
    std::vector<Target> notified;
};

void PrintTo(const EndNoticeCase& c, std::ostream* out) {
    *out << c.label;
}

class EndNotice : public DeliveryFixture, public testing::TestWithParam<EndNoticeCase> {};

// The timed and sample shapes have no end-of-stream argument, so times of -1 mark the end there;
// the other two set endOfStream.
void ExpectEndOfStreamArguments(const RecordedCall& call) {
    EXPECT_EQ(call.contextOwner, call.function);
    EXPECT_EQ(call.data, nullptr);
    EXPECT_EQ(call.length, 0);
    switch (call.function) {
    case Target::Buffer:
        EXPECT_EQ(call.endOfStream, TRUE);
        break;
    case Target::Timed:
        EXPECT_EQ(call.time, -1);
        break;
    case Target::Sample:
        EXPECT_EQ(call.start, -1);
        EXPECT_EQ(call.duration, -1);
        EXPECT_EQ(call.syncPoint, FALSE);
        break;
    case Target::Flagged:
        EXPECT_EQ(call.syncPoint, FALSE);
        EXPECT_EQ(call.endOfStream, TRUE);
        break;
    }
}

TEST_P(EndNotice, ReachesEveryInstalledCallbackOncePerRun) {
    const EndNoticeCase& c = GetParam();
    recorder.Install(dump, c.installed);
    for (Target target : c.installed) {
        // Every callback refuses its notice, yet the remaining ones must still be called and the
        // result stays S_OK.
        recorder.Answer(target, {0});
    }
    // Framing never puts a header before the notice.
    CDumpTestAccess::FramedOutput(dump).store(1);

    EXPECT_EQ(dump.SendEndNotice(), S_OK);
    std::vector<Target> notified;
    for (const RecordedCall& call : recorder.Calls()) {
        notified.push_back(call.function);
        ExpectEndOfStreamArguments(call);
    }
    EXPECT_EQ(notified, c.notified);
    // The flag is set even when no callback is installed and nobody was told.
    EXPECT_TRUE(CDumpTestAccess::Stream(dump).endNoticeSent.load());

    EXPECT_EQ(dump.SendEndNotice(), S_OK);
    EXPECT_EQ(recorder.Calls().size(), c.notified.size()) << "a second notice in the same run";

    // What the next run does to the flag.
    CDumpTestAccess::Stream(dump).endNoticeSent.store(false);
    // Emptied so that the count below covers the third send alone.
    recorder.Clear();
    EXPECT_EQ(dump.SendEndNotice(), S_OK);
    EXPECT_EQ(recorder.Calls().size(), c.notified.size());
}

// Callbacks are installed in the reverse of the expected order, which shows that the notice
// follows the fixed order buffer, timed, sample, flagged and not the order of installation.
INSTANTIATE_TEST_SUITE_P(
    Callbacks, EndNotice,
    testing::Values(EndNoticeCase{"all four in order",
                                  {Target::Flagged, Target::Sample, Target::Timed, Target::Buffer},
                                  {Target::Buffer, Target::Timed, Target::Sample, Target::Flagged}},
                    EndNoticeCase{"two of them",
                                  {Target::Flagged, Target::Timed},
                                  {Target::Timed, Target::Flagged}},
                    EndNoticeCase{"none installed", {}, {}}));

} // namespace
