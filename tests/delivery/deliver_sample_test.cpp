/*
 * Drives sample delivery directly and checks which callback gets a sample, with which arguments,
 * and what else is sent before it. A test installs recorded callbacks, scripts their answers, sets
 * the dump's mode flags through CDumpTestAccess, delivers samples under the receive lock and
 * compares the recorded calls with a table row. An unscripted callback answers 1, which counts as
 * success, so a row needs a scripted answer just where a refusal matters. The last test uses its
 * own callbacks instead of the recorder, because there a second thread replaces them during
 * delivery.
 */
#include "tests/delivery/delivery_fixture.h"
#include "tests/support/dump_test_access.h"

#include <atomic>
#include <ostream>
#include <thread>

namespace {

// -- Routing: the first installed callback in the order buffer, timed, sample, flagged.

struct RoutingCase {
    const char* label;
    std::vector<Target> installed;
    // What the receiver returns: 1 gives S_OK, while both 0 and 2 are expected to give E_FAIL.
    int answer;
    Target receiver;
    HRESULT result;
};

// googletest finds this overload by argument-dependent lookup and prints the label for a failed
// case instead of the raw bytes of the struct.
void PrintTo(const RoutingCase& c, std::ostream* out) {
    *out << c.label;
}

// DeliveryFixture has no googletest base of its own, so each suite here adds Test or TestWithParam
// beside it.
class Routing : public DeliveryFixture, public testing::TestWithParam<RoutingCase> {};

TEST_P(Routing, GoesToTheFirstInstalledCallbackOnly) {
    const RoutingCase& c = GetParam();
    recorder.Install(dump, c.installed);
    // Only the expected receiver is scripted. In "buffer answers 0" the timed callback would have
    // answered 1, so E_FAIL together with a single call shows that a refused sample is not passed
    // on to the next callback.
    recorder.Answer(c.receiver, {c.answer});
    const BYTE* payload = nullptr;
    EXPECT_EQ(Deliver(Payload(kPlainPayload, true), 0, &payload), c.result);

    ASSERT_EQ(recorder.Calls().size(), 1u);
    const RecordedCall& call = recorder.Calls()[0];
    EXPECT_EQ(call.function, c.receiver);
    EXPECT_EQ(call.contextOwner, c.receiver);
    // The sample has been released by now, so the pointers are compared but not read; the contents
    // come from the copy made during the call.
    EXPECT_EQ(call.data, payload) << "the sample's own buffer, not a copy";
    EXPECT_EQ(call.bytes, kPlainPayload);
    EXPECT_EQ(call.endOfStream, FALSE);
}

const std::vector<Target> kAll = {Target::Buffer, Target::Timed, Target::Sample, Target::Flagged};

INSTANTIATE_TEST_SUITE_P(
    Destinations, Routing,
    testing::Values(
        RoutingCase{"all installed", kAll, 1, Target::Buffer, S_OK},
        RoutingCase{"timed first",
                    {Target::Timed, Target::Sample, Target::Flagged},
                    1,
                    Target::Timed,
                    S_OK},
        RoutingCase{"sample first", {Target::Sample, Target::Flagged}, 1, Target::Sample, S_OK},
        RoutingCase{"flagged alone", {Target::Flagged}, 1, Target::Flagged, S_OK},
        RoutingCase{"buffer answers 0", {Target::Buffer, Target::Timed}, 0, Target::Buffer, E_FAIL},
        RoutingCase{"timed answers 2", {Target::Timed}, 2, Target::Timed, E_FAIL},
        RoutingCase{"sample answers 0", {Target::Sample}, 0, Target::Sample, E_FAIL},
        RoutingCase{"flagged answers 2", {Target::Flagged}, 2, Target::Flagged, E_FAIL}));

// -- The arguments of each callback shape.

struct ArgumentCase {
    const char* label;
    Target target;
    PushSample sample;
    // The time passed to DeliverSample, kept different from the sample's own start so that a
    // mix-up of the two shows.
    REFERENCE_TIME settledTime;
    // Values a callback shape does not carry stay at the 0 that RecordedCall starts with.
    LONGLONG time, start, duration;
    BOOL syncPoint;
};

void PrintTo(const ArgumentCase& c, std::ostream* out) {
    *out << c.label;
}

PushSample Timed(bool sync, bool hasStart, REFERENCE_TIME start, bool hasStop,
                 REFERENCE_TIME stop) {
    PushSample sample = Payload(kPlainPayload, sync);
    sample.hasStart = hasStart;
    sample.start = start;
    sample.hasStop = hasStop;
    sample.stop = stop;
    return sample;
}

class Arguments : public DeliveryFixture, public testing::TestWithParam<ArgumentCase> {};

// One table row per callback shape and kind of sample. With a settled time of 5000 and a sample
// running from 100 to 350, the timed callback gets 5000 for a sync point and -1 otherwise, while
// the sample callback gets start 100 and duration 350 - 100 = 250. A start without a stop gives
// duration 1, and no times at all give 0 and 0.
TEST_P(Arguments, AreThoseOfTheCallbackShape) {
    const ArgumentCase& c = GetParam();
    recorder.Install(dump, {c.target});
    EXPECT_EQ(Deliver(c.sample, c.settledTime), S_OK);

    ASSERT_EQ(recorder.Calls().size(), 1u);
    const RecordedCall& call = recorder.Calls()[0];
    EXPECT_EQ(call.time, c.time);
    EXPECT_EQ(call.start, c.start);
    EXPECT_EQ(call.duration, c.duration);
    EXPECT_EQ(call.syncPoint, c.syncPoint);
    EXPECT_EQ(call.endOfStream, FALSE);
    EXPECT_EQ(call.length, static_cast<int>(kPlainPayload.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Arguments,
    testing::Values(ArgumentCase{"timed sync point gets the settled time", Target::Timed,
                                 Timed(true, true, 100, true, 350), 5000, 5000, 0, 0, FALSE},
                    ArgumentCase{"timed other sample gets no time", Target::Timed,
                                 Timed(false, true, 100, true, 350), 5000, -1, 0, 0, FALSE},
                    ArgumentCase{"sample gets its own times", Target::Sample,
                                 Timed(true, true, 100, true, 350), 999, 0, 100, 250, TRUE},
                    ArgumentCase{"sample with a start only", Target::Sample,
                                 Timed(false, true, 100, false, 0), 999, 0, 100, 1, FALSE},
                    ArgumentCase{"sample without times", Target::Sample,
                                 Timed(true, false, 0, false, 0), 999, 0, 0, 0, TRUE},
                    ArgumentCase{"flagged sync point", Target::Flagged,
                                 Timed(true, true, 100, true, 350), 999, 0, 0, 0, TRUE},
                    ArgumentCase{"flagged other sample", Target::Flagged,
                                 Timed(false, false, 0, false, 0), 999, 0, 0, 0, FALSE}));

// -- Framed output: an 8-byte 90 kHz header call before each buffer-callback payload.

struct FramingCase {
    const char* label;
    Target target;
    // Zero turns framing off; the rows with 1, 5 and -1 show that other values turn it on,
    // negative ones included.
    LONG framedOutput;
    size_t calls;
    HRESULT result; // every callback refuses its first call
};

void PrintTo(const FramingCase& c, std::ostream* out) {
    *out << c.label;
}

class Framing : public DeliveryFixture, public testing::TestWithParam<FramingCase> {};

TEST_P(Framing, PrecedesBufferPayloadsOnly) {
    const FramingCase& c = GetParam();
    recorder.Install(dump, {c.target});
    // One refusal is queued, and whichever call comes first uses it up. Framed, that is the
    // header, whose answer is ignored, so the payload gets the default 1 and the result is S_OK.
    // Unframed, the payload itself is refused and the result is E_FAIL.
    recorder.Answer(c.target, {0});
    CDumpTestAccess::FramedOutput(dump).store(c.framedOutput);
    const Bytes payload(1000, 0x5A);
    EXPECT_EQ(Deliver(Payload(payload), 10'000'000), c.result);

    ASSERT_EQ(recorder.Calls().size(), c.calls);
    if (c.calls == 2) {
        // 10'000'000 units of 100 ns are one second, or 90'000 ticks, which is 0x00015F90; the
        // length 1000 is 0x000003E8. Both are stored with the low byte first.
        const Bytes header = {0x90, 0x5F, 0x01, 0x00, 0xE8, 0x03, 0x00, 0x00};
        EXPECT_EQ(recorder.Calls()[0].bytes, header);
        EXPECT_EQ(recorder.Calls()[0].length, 8);
        EXPECT_EQ(recorder.Calls()[0].endOfStream, FALSE);
    }
    // The payload is the last call in either mode, and the header is a separate call rather than a
    // prefix to these bytes.
    EXPECT_EQ(recorder.Calls().back().bytes, payload);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Framing,
    testing::Values(FramingCase{"buffer unframed", Target::Buffer, 0, 1, E_FAIL},
                    FramingCase{"buffer framed by 1", Target::Buffer, 1, 2, S_OK},
                    FramingCase{"buffer framed by 5", Target::Buffer, 5, 2, S_OK},
                    FramingCase{"buffer framed by -1", Target::Buffer, -1, 2, S_OK},
                    FramingCase{"timed never framed", Target::Timed, 1, 1, E_FAIL},
                    FramingCase{"sample never framed", Target::Sample, 1, 1, E_FAIL},
                    FramingCase{"flagged never framed", Target::Flagged, 1, 1, E_FAIL}));

// -- MPEG end codes before every sequence header but the first.

struct EndCodeCase {
    const char* label;
    // Only 1 is expected to turn end codes on; the row with 2 gets the payloads alone.
    LONG mpegEndCodes;
    LONG framedOutput;
    Target destination;
    std::vector<int> answers; // the end code's refusal changes nothing
    std::vector<Bytes> calls;
};

void PrintTo(const EndCodeCase& c, std::ostream* out) {
    *out << c.label;
}

class EndCodes : public DeliveryFixture, public testing::TestWithParam<EndCodeCase> {};

// The first sequence header is just noted, the plain payload changes nothing, and the second
// header brings an end code in front of it. Framed, this makes seven calls: two for each of the
// three payloads and one for the end code.
TEST_P(EndCodes, PrecedeRepeatedSequenceHeaders) {
    const EndCodeCase& c = GetParam();
    recorder.Install(dump, {c.destination});
    // The zero in the scripts falls on the end code: fifth call when framed, third when unframed.
    // Each delivery must still return S_OK.
    recorder.Answer(c.destination, c.answers);
    CDumpTestAccess::MpegEndCodes(dump).store(c.mpegEndCodes);
    CDumpTestAccess::FramedOutput(dump).store(c.framedOutput);
    for (const Bytes& payload : {kHeaderPayload, kPlainPayload, kHeaderPayload}) {
        EXPECT_EQ(Deliver(Payload(payload)), S_OK);
    }

    EXPECT_EQ(recorder.Bytes(), c.calls);
}

// Frame headers for time 0: four zero bytes of ticks, then the payload length, 5 for
// kHeaderPayload and 4 for kPlainPayload.
const Bytes kHeader5 = {0, 0, 0, 0, 5, 0, 0, 0};
const Bytes kHeader4 = {0, 0, 0, 0, 4, 0, 0, 0};
// A framed end code arrives as one call of 12 bytes, its 8-byte header and the 4-byte code
// together, unlike a payload, whose header is a call of its own.
const Bytes kFramedEndCodeBytes = {0, 0, 0, 0, 4, 0, 0, 0, 0x00, 0x00, 0x01, 0xB7};

INSTANTIATE_TEST_SUITE_P(
    Destinations, EndCodes,
    testing::Values(EndCodeCase{"buffer framed",
                                1,
                                1,
                                Target::Buffer,
                                {1, 1, 1, 1, 0},
                                {kHeader5, kHeaderPayload, kHeader4, kPlainPayload,
                                 kFramedEndCodeBytes, kHeader5, kHeaderPayload}},
                    EndCodeCase{"buffer unframed",
                                1,
                                0,
                                Target::Buffer,
                                {1, 1, 0},
                                {kHeaderPayload, kPlainPayload, kEndCodeBytes, kHeaderPayload}},
                    EndCodeCase{"mode 2 is off",
                                2,
                                0,
                                Target::Buffer,
                                {},
                                {kHeaderPayload, kPlainPayload, kHeaderPayload}},
                    EndCodeCase{"timed callback gets none",
                                1,
                                1,
                                Target::Timed,
                                {},
                                {kHeaderPayload, kPlainPayload, kHeaderPayload}}));

class Delivery : public DeliveryFixture, public testing::Test {};

// Four equal sequence headers are delivered. The first comes with the mode off and the second is
// dropped in run state 1, so neither counts as seen. The third is then the first one that counts
// and goes out bare, and only the fourth gets an end code.
TEST_F(Delivery, EndCodeModeCountsOnlySequenceHeadersSeenWhileOnAndDelivered) {
    recorder.Install(dump, {Target::Buffer});
    EXPECT_EQ(Deliver(Payload(kHeaderPayload)), S_OK);
    CDumpTestAccess::MpegEndCodes(dump).store(1);
    CDumpTestAccess::Stream(dump).runState.store(1);
    EXPECT_EQ(Deliver(Payload(kHeaderPayload)), S_OK);
    CDumpTestAccess::Stream(dump).runState.store(2);
    EXPECT_EQ(Deliver(Payload(kHeaderPayload)), S_OK);
    EXPECT_EQ(Deliver(Payload(kHeaderPayload)), S_OK);

    const std::vector<Bytes> expected = {kHeaderPayload, kHeaderPayload, kEndCodeBytes,
                                         kHeaderPayload};
    EXPECT_EQ(recorder.Bytes(), expected);
}

// -- Run state 1 drops every sample.

class RunStates : public DeliveryFixture, public testing::TestWithParam<LONG> {};

TEST_P(RunStates, DeliverUnlessStopped) {
    const LONG state = GetParam();
    recorder.Install(dump, {Target::Buffer});
    // The refusal tells the two outcomes apart: a sample that reaches the callback returns E_FAIL,
    // while a dropped one returns S_OK without a call.
    recorder.Answer(Target::Buffer, {0});
    CDumpTestAccess::MpegEndCodes(dump).store(1);
    CDumpTestAccess::Stream(dump).runState.store(state);
    const bool delivers = state != 1;
    EXPECT_EQ(Deliver(Payload(kHeaderPayload)), delivers ? E_FAIL : S_OK);
    EXPECT_EQ(recorder.Calls().size(), delivers ? 1u : 0u);
    // The header is noted even though the callback refused the sample, but not when the sample was
    // dropped.
    EXPECT_EQ(CDumpTestAccess::Stream(dump).seenSequenceHeader.load(), delivers);
}

INSTANTIATE_TEST_SUITE_P(States, RunStates, testing::Values(0, 1, 2, 3));

// -- A host replacing a callback while samples flow never mixes two pairs.

struct Tag {
    char name;
    std::atomic<int> calls{0};
    std::atomic<int> mismatches{0};
};

// Each tag name makes a separate function that expects its own Tag as context. A function paired
// with the other tag's context finds a different name and counts a mismatch there.
template <char Name> int __cdecl CheckTag(BYTE*, int, BOOL, void* context) {
    auto* tag = static_cast<Tag*>(context);
    tag->calls.fetch_add(1);
    if (tag->name != Name) {
        tag->mismatches.fetch_add(1);
    }
    return 1;
}

TEST_F(Delivery, CallbackPairsStayPairsWhileReplacedDuringDelivery) {
    Tag a{'A'};
    Tag b{'B'};
    CDumpTestAccess::Callbacks(dump).buffer.Store(&a, CheckTag<'A'>);
    // One sample serves all the deliveries; the pointer stays valid because the sample is held
    // until the test ends.
    Microsoft::WRL::ComPtr<IMediaSample> sample = samples.Make(Payload(kPlainPayload));
    ASSERT_TRUE(sample);
    BYTE* data = nullptr;
    // The assertions that can leave the test early come before the thread starts, since destroying
    // a std::thread that is still joinable ends the process.
    ASSERT_EQ(sample->GetPointer(&data), S_OK);

    std::atomic<bool> done{false};
    std::thread host([&] {
        // Begins with b because a is already installed, then alternates without a pause until told
        // to stop.
        for (bool useA = false; !done.load(); useA = !useA) {
            if (useA) {
                CDumpTestAccess::Callbacks(dump).buffer.Store(&a, CheckTag<'A'>);
            } else {
                CDumpTestAccess::Callbacks(dump).buffer.Store(&b, CheckTag<'B'>);
            }
        }
    });
    for (int i = 0; i < 200'000; ++i) {
        // The host thread stores callbacks without taking this lock, so the lock does not keep
        // function and context together; the callback slot has to do that.
        CAutoLock lock(&*dump.ReceiveLock());
        dump.DeliverSample(sample.Get(), data, 0, FALSE);
    }
    done.store(true);
    // The thread must be finished before the tags it points the dump at go out of scope.
    host.join();

    // Every delivery makes exactly one call, whichever pair it finds, so a replacement never
    // leaves a moment with no callback installed.
    EXPECT_EQ(a.calls.load() + b.calls.load(), 200'000);
    EXPECT_EQ(a.mismatches.load(), 0);
    EXPECT_EQ(b.mismatches.load(), 0);
}

} // namespace
