// Callback mode through the runtime's filter graph: routing and refusals, the arguments of each
// callback shape, the time the pin settles for each sample, end codes, the end-of-stream notice
// once per run, and callback pairs replaced while samples flow.
#include "tests/filter/dump_fixture.h"
#include "tests/support/fake_sample.h"

#include <vfwmsgs.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <ostream>

namespace {

struct RoutingCase {
    const char* label;
    std::vector<Callback> installed; // in the order of installation
    // The one installed callback that is expected to get every payload; the others must stay
    // silent.
    Callback receiver;
};

void PrintTo(const RoutingCase& c, std::ostream* out) {
    *out << c.label;
}

class RoutingTest : public DumpGraphTest, public testing::WithParamInterface<RoutingCase> {};

TEST_P(RoutingTest, PayloadsGoToTheFirstInstalledCallbackAndItsRefusalsToTheSource) {
    const RoutingCase& c = GetParam();
    for (Callback callback : c.installed) {
        ASSERT_EQ(callbacks.Set(filter.Get(), callback), S_OK);
    }
    // The three answers are used in turn. 1 comes back to the source as S_OK, while 0 and 2 both
    // come back as E_FAIL, so a nonzero answer is not enough to accept a payload.
    callbacks.Answer(c.receiver, {1, 0, 2});
    const Bytes a = Pattern(100, 1), b = Pattern(200, 2), d = Pattern(300, 3);
    ASSERT_EQ(graph.Run(), S_OK);
    EXPECT_EQ(source->Deliver(Payload(a)), S_OK);
    EXPECT_EQ(source->Deliver(Payload(b)), E_FAIL);
    EXPECT_EQ(source->Deliver(Payload(d)), E_FAIL);

    // Read while the graph is still running, because stopping it would add end-of-stream calls to
    // the three payload calls.
    const std::vector<CallbackCall> calls = callbacks.Calls();
    ASSERT_EQ(calls.size(), 3u);
    for (const CallbackCall& call : calls) {
        EXPECT_EQ(call.function, c.receiver);
        EXPECT_TRUE(call.ownContext);
    }
    // A refused payload has still been handed over whole, and a refusal does not keep the next
    // payload from coming.
    EXPECT_EQ(callbacks.Bytes(), (std::vector<Bytes>{a, b, d}));
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, RoutingTest,
    testing::Values(
        RoutingCase{"buffer first whatever the order of installation",
                    {Callback::Flagged, Callback::Sample, Callback::Timed, Callback::Buffer},
                    Callback::Buffer},
        RoutingCase{"timed before sample and flagged",
                    {Callback::Flagged, Callback::Timed, Callback::Sample},
                    Callback::Timed},
        RoutingCase{
            "sample before flagged", {Callback::Flagged, Callback::Sample}, Callback::Sample},
        RoutingCase{"flagged alone", {Callback::Flagged}, Callback::Flagged}));

// What one payload call tells beside its bytes.
struct Told {
    // A value that the callback's shape has no parameter for is expected as 0 or FALSE, so the
    // same comparison serves all three shapes.
    LONGLONG time, start, duration;
    BOOL syncPoint;
};

struct ArgumentCase {
    const char* label;
    Callback callback;
    std::vector<Told> told; // for the three samples of the test
};

void PrintTo(const ArgumentCase& c, std::ostream* out) {
    *out << c.label;
}

class ArgumentTest : public DumpGraphTest, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentTest, EachShapeIsToldWhatItsParametersSay) {
    const ArgumentCase& c = GetParam();
    ASSERT_EQ(callbacks.Set(filter.Get(), c.callback), S_OK);
    // With only a start set, the stop is taken as one unit after it, which is why the sample
    // callback is expected to see a duration of 1 here and 400,000 for the two samples before.
    PushSample startOnly = TimedPayload(Pattern(30, 3), true, 3'000'000);
    startOnly.hasStop = false;
    ASSERT_EQ(graph.Run(), S_OK);
    DeliverAll({TimedPayload(Pattern(10, 1), true, 1'000'000),
                TimedPayload(Pattern(20, 2), false, 2'000'000), startOnly});

    const std::vector<CallbackCall> calls = callbacks.Calls();
    ASSERT_EQ(calls.size(), c.told.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].time, c.told[i].time);
        EXPECT_EQ(calls[i].start, c.told[i].start);
        EXPECT_EQ(calls[i].duration, c.told[i].duration);
        EXPECT_EQ(calls[i].syncPoint, c.told[i].syncPoint);
        EXPECT_EQ(calls[i].endOfStream, FALSE);
        // The lengths are 10, 20 and 30 in the order of delivery, so calls that arrived out of
        // order would show here.
        EXPECT_EQ(calls[i].length, int(10 * (i + 1)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ArgumentTest,
    testing::Values(
        ArgumentCase{"timed: the time of sync points only",
                     Callback::Timed,
                     {{1'000'000, 0, 0, FALSE}, {-1, 0, 0, FALSE}, {3'000'000, 0, 0, FALSE}}},
        ArgumentCase{"sample: its own start and duration",
                     Callback::Sample,
                     {{0, 1'000'000, 400'000, TRUE},
                      {0, 2'000'000, 400'000, FALSE},
                      {0, 3'000'000, 1, TRUE}}},
        ArgumentCase{"flagged: the sync-point flag",
                     Callback::Flagged,
                     {{0, 0, 0, TRUE}, {0, 0, 0, FALSE}, {0, 0, 0, TRUE}}}));

// Signed 64-bit arithmetic with two's-complement wrap, as the duration of extreme times is given.
TEST_F(DumpGraphTest, SampleDurationOfTimesAtTheEndsOfTheRangeWraps) {
    constexpr LONGLONG kMin = std::numeric_limits<LONGLONG>::min();
    constexpr LONGLONG kMax = std::numeric_limits<LONGLONG>::max();
    // Each duration is stop minus start modulo 2^64, read as signed. For the first case (2^63 - 1)
    // - (-2^63 + 5) is 2^64 - 6, which wraps to -6. For the second -2^63 - (2^63 - 1) is -2^64 +
    // 1, which wraps to 1. The third gives 2^63, one past the maximum, which wraps to kMin.
    const struct {
        LONGLONG start, stop, duration;
    } cases[] = {{kMin + 5, kMax, -6}, {kMax, kMin, 1}, {-1, kMax, kMin}};
    ASSERT_EQ(callbacks.Set(filter.Get(), Callback::Sample), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    for (const auto& c : cases) {
        PushSample sample = TimedPayload(Pattern(10, 1), true, c.start);
        // Replaces the stop that TimedPayload chose, as the case needs its own distance from the
        // start.
        sample.stop = c.stop;
        EXPECT_EQ(source->Deliver(sample), S_OK);
    }
    const std::vector<CallbackCall> calls = callbacks.Calls();
    ASSERT_EQ(calls.size(), std::size(cases));
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].start, cases[i].start);
        EXPECT_EQ(calls[i].duration, cases[i].duration);
    }
}

// Puts the value together byte by byte, lowest first: C8 AF 00 00 gives 0xAFC8, which is 45,000.
// The bytes are gathered unsigned so that shifting into the top bit is well defined, and at()
// throws on a short header instead of reading past its end.
int32_t LittleEndian32(const Bytes& bytes, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        value |= uint32_t(bytes.at(offset + i)) << (8 * i);
    }
    return int32_t(value);
}

// Which times the sample carries. StartOnly leaves the stop out, and None leaves out both, so the
// step's start value then has no effect.
enum class Times { None, StartOnly, Both };

struct SettleStep {
    const char* label;
    bool newSegmentFirst;
    bool sync;
    Times times;
    // In units of 100 ns. The header counts 90,000 ticks a second, so a start becomes start * 9 /
    // 1000 with the fraction dropped: 5,000,000 gives 45,000, 112 gives 1 (1.008), 111 gives 0
    // (0.999) and -1111 gives -9 (-9.999). 238,609,294,223 gives 2,147,483,648, one more than 32
    // signed bits hold, hence the negative value in the table.
    REFERENCE_TIME start;
    int32_t headerTicks; // the settled time as the frame header shows it
};

// Played in order through one run: each step's time depends on the steps before it.
const SettleStep kSettleSteps[] = {
    {"first sample, no sync point", false, false, Times::Both, 5'400'000, 0},
    {"sync point", false, true, Times::Both, 5'000'000, 45'000},
    {"no sync point carries the last one", false, false, Times::Both, 5'400'000, 45'000},
    {"sync point without times", false, true, Times::None, 0, 45'000},
    {"sync point with a start only", false, true, Times::StartOnly, 10'000'000, 90'000},
    {"112 ticks down to 1", false, true, Times::Both, 112, 1},
    {"111 to 0", false, true, Times::Both, 111, 0},
    {"negative toward zero", false, true, Times::Both, -1111, -9},
    {"largest 32-bit time", false, true, Times::Both, 238'609'294'222, 2'147'483'647},
    {"wraps past it", false, true, Times::Both, 238'609'294'223, -2'147'483'647 - 1},
    {"new segment starts again at 0", true, false, Times::Both, 7'000'000, 0},
};

TEST_F(DumpGraphTest, PinSettlesEachSamplesTimeAsTheFramedHeadersShow) {
    ASSERT_EQ(callbacks.Set(filter.Get(), Callback::Buffer), S_OK);
    ASSERT_EQ(dispatch4->SetFramedOutput(TRUE), S_OK);
    // One payload serves every step, so between the headers only the time can differ.
    const Bytes payload = Pattern(1000, 7);
    ASSERT_EQ(graph.Run(), S_OK);
    for (const SettleStep& step : kSettleSteps) {
        SCOPED_TRACE(step.label);
        // The new segment must come before the sample of the same step. That sample is no sync
        // point, so it shows the time the segment left behind, 0, and not the last settled one.
        if (step.newSegmentFirst) {
            EXPECT_EQ(source->DeliverNewSegment(0, 10'000'000, 1.0), S_OK);
        }
        PushSample sample = Payload(payload, step.sync);
        sample.hasStart = step.times != Times::None;
        sample.hasStop = step.times == Times::Both;
        sample.start = step.start;
        sample.stop = step.start + 1;
        // Leaves just this step's calls to look at: an eight-byte header, then the payload in a
        // call of its own.
        callbacks.Clear();
        EXPECT_EQ(source->Deliver(sample), S_OK);

        const std::vector<Bytes> calls = callbacks.Bytes();
        ASSERT_EQ(calls.size(), 2u);
        ASSERT_EQ(calls[0].size(), 8u);
        EXPECT_EQ(LittleEndian32(calls[0], 0), step.headerTicks);
        // The second half of the header is the payload's length in bytes.
        EXPECT_EQ(LittleEndian32(calls[0], 4), 1000);
        EXPECT_EQ(calls[1], payload);
    }
}

TEST_F(DumpGraphTest, FailingGetPointerEndsReceiveWithItsCodeAfterTheTimeWasSettled) {
    ASSERT_EQ(callbacks.Set(filter.Get(), Callback::Buffer), S_OK);
    ASSERT_EQ(dispatch4->SetFramedOutput(TRUE), S_OK);
    ComPtr<IMemInputPin> input;
    ASSERT_EQ(pin.As(&input), S_OK);
    // A sync point whose time can be read but whose data cannot. The failure therefore comes after
    // the point where the pin takes the time from the sample.
    ComPtr<FakeSample> broken = FakeSample::Create(Pattern(16, 1));
    broken->SetSyncPointAnswer(S_OK);
    broken->SetTimeResult(S_OK, 3'000'000, 3'400'000);
    broken->SetPointerResult(E_UNEXPECTED);
    ASSERT_EQ(graph.Run(), S_OK);

    // Handed straight to the pin, past the source, because the source builds its samples from
    // descriptions and could not send this one.
    EXPECT_EQ(input->Receive(broken.Get()), E_UNEXPECTED);
    EXPECT_TRUE(callbacks.Calls().empty());
    EXPECT_EQ(source->Deliver(Payload(Pattern(4, 2))), S_OK);
    const std::vector<Bytes> calls = callbacks.Bytes();
    ASSERT_EQ(calls.size(), 2u);
    // 3,000,000 * 9 / 1000 is 27,000: the time of the failed sample, carried on by the payload
    // after it, although no callback ever saw the failed sample itself.
    EXPECT_EQ(LittleEndian32(calls[0], 0), 27'000);
}

TEST_F(DumpGraphTest, SampleBetweenBeginAndEndFlushIsDeliveredLikeAnyOther) {
    ASSERT_EQ(callbacks.Set(filter.Get(), Callback::Flagged), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    ASSERT_EQ(pin->BeginFlush(), S_OK);
    // A pin that turned samples away during a flush would fail here, either by its answer or by
    // the missing call.
    EXPECT_EQ(source->Deliver(Payload(Pattern(8, 1))), S_OK);
    ASSERT_EQ(pin->EndFlush(), S_OK);
    EXPECT_EQ(callbacks.Bytes(), std::vector<Bytes>{Pattern(8, 1)});
}

// Where the output goes, and for the callback whether it is framed. The file case runs without
// framing.
enum class EndCodeDestination { File, FramedBuffer, Buffer };

struct EndCodeCase {
    const char* label;
    EndCodeDestination destination;
    std::vector<Bytes> output; // the calls, or the file as one piece
};

void PrintTo(const EndCodeCase& c, std::ostream* out) {
    *out << c.label;
}

// Starts with the MPEG sequence header start code, 00 00 01 B3; the fifth byte makes its length
// differ from that of the other payload, so their frame headers differ too.
const Bytes kSequenceHeader = {0x00, 0x00, 0x01, 0xB3, 0x5A};
const Bytes kOther = {0x11, 0x22, 0x33, 0x44};
const Bytes kEndCode = {0x00, 0x00, 0x01, 0xB7};
// A frame header as it stands in the output: time 0 in the first four bytes, then the length, both
// little-endian. The time stays 0 because the first settled time is 0 and none of the payloads
// brings a new one.
const Bytes kHeaderOf5 = {0, 0, 0, 0, 5, 0, 0, 0};
const Bytes kHeaderOf4 = {0, 0, 0, 0, 4, 0, 0, 0};
// The framed end code is expected in a single call of 12 bytes, header and code together, whereas
// a payload's header comes in a call before it.
const Bytes kFramedEndCode = {0, 0, 0, 0, 4, 0, 0, 0, 0x00, 0x00, 0x01, 0xB7};

class EndCodeTest : public DumpGraphTest, public testing::WithParamInterface<EndCodeCase> {};

TEST_P(EndCodeTest, PrecedesEverySequenceHeaderButTheFirst) {
    const EndCodeCase& c = GetParam();
    if (c.destination == EndCodeDestination::File) {
        ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    } else {
        ASSERT_EQ(callbacks.Set(filter.Get(), Callback::Buffer), S_OK);
    }
    ASSERT_EQ(dispatch4->SetMpegEndCodes(TRUE), S_OK);
    ASSERT_EQ(dispatch4->SetFramedOutput(c.destination == EndCodeDestination::FramedBuffer), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    // The first sequence header has nothing to end, so no code precedes it. The second one does,
    // and its code goes after kOther and before the header itself.
    DeliverAll({Payload(kSequenceHeader), Payload(kOther), Payload(kSequenceHeader)});
    ASSERT_EQ(graph.Stop(), S_OK);

    if (c.destination == EndCodeDestination::File) {
        // The file is closed before it is read back, so the comparison is with the finished
        // output.
        EXPECT_EQ(dispatch->CloseFile(), S_OK);
        // Wrapped in a vector of one, as the file has no call boundaries but shares the output
        // field with the callback cases.
        EXPECT_EQ(std::vector<Bytes>{ReadFileBytes(path)}, c.output);
    } else {
        std::vector<Bytes> payloadCalls;
        for (const CallbackCall& call : callbacks.Calls()) {
            // Stopping the graph has sent the buffer callback an end-of-stream notice, which the
            // expected output does not list.
            if (!call.endOfStream) {
                payloadCalls.push_back(call.bytes);
            }
        }
        EXPECT_EQ(payloadCalls, c.output);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, EndCodeTest,
    testing::Values(EndCodeCase{"file",
                                EndCodeDestination::File,
                                {Concatenation({kSequenceHeader, kOther, kEndCode,
                                                kSequenceHeader})}},
                    EndCodeCase{"framed buffer callback",
                                EndCodeDestination::FramedBuffer,
                                {kHeaderOf5, kSequenceHeader, kHeaderOf4, kOther, kFramedEndCode,
                                 kHeaderOf5, kSequenceHeader}},
                    EndCodeCase{"buffer callback",
                                EndCodeDestination::Buffer,
                                {kSequenceHeader, kOther, kEndCode, kSequenceHeader}}));

class EndNoticeTest : public DumpGraphTest {
protected:
    // The end-of-stream calls since the last look, checked for their arguments.
    size_t NewNotices() {
        size_t notices = 0;
        for (const CallbackCall& call : callbacks.Calls()) {
            // Recognised by its null data and zero length, not by its flag, so that a notice with
            // a wrong flag fails the check below instead of going uncounted.
            if (call.nullData && call.length == 0) {
                ++notices;
                EXPECT_TRUE(call.ownContext);
                EXPECT_EQ(call.endOfStream, TRUE);
                EXPECT_EQ(call.syncPoint, FALSE);
            }
        }
        // Drops the payload calls as well, so a test that wants to see those must take Calls()
        // before it asks for the notices.
        callbacks.Clear();
        return notices;
    }
};

TEST_F(EndNoticeTest, GoesOutOncePerRunFromEndOfStreamOrStopWhicheverComesFirst) {
    // With two callbacks installed, one notice shows as two calls; the counts below are 2 for a
    // notice sent and 0 for none.
    ASSERT_EQ(callbacks.Set(filter.Get(), Callback::Buffer), S_OK);
    ASSERT_EQ(callbacks.Set(filter.Get(), Callback::Flagged), S_OK);
    ASSERT_EQ(dispatch4->SetFramedOutput(TRUE), S_OK);

    EXPECT_EQ(source->DeliverEndOfStream(), VFW_E_WRONG_STATE) << "the stopped pin's answer";
    EXPECT_EQ(NewNotices(), 2u) << "sent while stopped as well";

    ASSERT_EQ(graph.Run(), S_OK);
    EXPECT_EQ(source->Deliver(Payload(Pattern(10, 1))), S_OK);
    EXPECT_EQ(source->DeliverEndOfStream(), S_OK);
    // Taken before NewNotices() empties the record. Framing adds a header for the payload but none
    // for the notices, which makes four calls.
    const std::vector<CallbackCall> calls = callbacks.Calls();
    ASSERT_EQ(calls.size(), 4u) << "header, payload, then one notice to each";
    EXPECT_EQ(calls[2].function, Callback::Buffer);
    EXPECT_EQ(calls[3].function, Callback::Flagged);
    EXPECT_EQ(NewNotices(), 2u);
    EXPECT_EQ(graph.WaitForComplete(10'000), S_OK);
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(NewNotices(), 0u);

    // This run has no end of stream, so Stop sends the notice. The second Stop finds the filter
    // already stopped and must send nothing.
    ASSERT_EQ(graph.Run(), S_OK);
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(NewNotices(), 2u);
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(NewNotices(), 0u);
}

// A stream starts when the filter leaves the stopped state or a flush ends, not at every Run.
TEST_F(EndNoticeTest, GoesOutOncePerStreamAlsoWhenTheStreamEndsBeforeTheRun) {
    ASSERT_EQ(callbacks.Set(filter.Get(), Callback::Buffer), S_OK);
    // Pausing leaves the stopped state and so begins the stream; the Run after it only continues
    // that stream and does not earn another notice.
    ASSERT_EQ(graph.Pause(), S_OK);
    EXPECT_EQ(source->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(NewNotices(), 1u);
    ASSERT_EQ(graph.Run(), S_OK);
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(NewNotices(), 0u) << "the stream that ended while paused has had its notice";

    ASSERT_EQ(graph.Run(), S_OK);
    EXPECT_EQ(source->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(NewNotices(), 1u);
    // The flush begins a new stream within the same run, so the notice may go out again without a
    // stop in between.
    ASSERT_EQ(pin->BeginFlush(), S_OK);
    ASSERT_EQ(pin->EndFlush(), S_OK);
    EXPECT_EQ(source->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(NewNotices(), 1u) << "the stream after the flush ends too";
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(NewNotices(), 0u);
}

// A host that stops the filter when its stream ends.
struct StoppingHost {
    IBaseFilter* filter;
    int notices = 0;
    // End calls now on the stack. If Stop() sent the notice again from inside the callback, depth
    // would reach 2 before the first call returned, and deepest would keep that value.
    int depth = 0;
    int deepest = 0;

    static int __cdecl OnBuffer(BYTE*, int, BOOL endOfStream, void* context) {
        auto* host = static_cast<StoppingHost*>(context);
        if (endOfStream) {
            ++host->notices;
            host->deepest = std::max(host->deepest, ++host->depth);
            // Bounded so that the old fault shows as a count, not as an overflowed stack.
            if (host->notices < 5) {
                host->filter->Stop();
            }
            --host->depth;
        }
        return 1;
    }
};

TEST_F(EndNoticeTest, CallbackThatStopsTheFilterFromItsEndCallIsNotToldAgain) {
    StoppingHost host{filter.Get()};
    ASSERT_EQ(dispatch4->SetBufferCallback(&host, StoppingHost::OnBuffer), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    EXPECT_EQ(source->Deliver(Payload(Pattern(10, 1))), S_OK);

    // The pin's answer depends on the state the callback left; the notices are what counts.
    source->DeliverEndOfStream();

    // Counted before the graph is stopped, since that may start and end another stream with a
    // notice of its own. After it only the nesting is checked.
    EXPECT_EQ(host.notices, 1);
    EXPECT_EQ(host.deepest, 1);
    // The graph pauses the stopped filter before stopping it: a stream of its own, told apart.
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(host.deepest, 1);
}

// One per callback and used as its context. The counts are atomic because the streaming thread
// adds to them while the test's thread reads them.
struct Tag {
    std::atomic<int> calls{0};
    std::atomic<int> mismatches{0};
};

// Globals, as each callback names its own tag at compile time; the streaming thread may still run
// the generator below after a failed assertion has left the test's body.
Tag tagA, tagB;
std::atomic<Tag*> lastCalled{nullptr};
// Samples whose callback was not the one that took the sample before: each is a replacement that
// took effect while samples were flowing.
std::atomic<int> switches{0};

// Each instance knows at compile time which context belongs to it, so a function called with the
// other one's context, a pair replaced by halves, is caught in the call itself.
template <Tag* Own> int __cdecl CheckContext(BYTE*, int, BOOL, void* context) {
    Own->calls.fetch_add(1);
    if (context != Own) {
        Own->mismatches.fetch_add(1);
    }
    // Sets the new tag and returns the old one in a single step. The calls A, A, B, A count two
    // switches; the first call finds null and counts none.
    Tag* const previous = lastCalled.exchange(Own);
    if (previous && previous != Own) {
        switches.fetch_add(1);
    }
    return 1;
}

TEST_F(DumpGraphTest, CallbackReplacedWhileSamplesFlowIsNeverCalledWithTheOtherContext) {
    constexpr int kSamples = 20'000;
    // However fast the source is beside the replacing thread, the stream goes on until the
    // callbacks have taken turns this often.
    constexpr int kSwitches = 200;
    // The tags are globals and keep their counts when the test is repeated in one process, so they
    // are cleared before the stream starts.
    for (Tag* tag : {&tagA, &tagB}) {
        tag->calls = 0;
        tag->mismatches = 0;
    }
    lastCalled = nullptr;
    switches = 0;
    PushStream stream;
    // The count sits left of the || and so goes up on each call. The stream ends only when 20,000
    // samples have been offered and 200 switches seen, whichever takes longer.
    stream.next = [sent = 0](PushSample& sample) mutable {
        sample.bytes = {1, 2, 3, 4};
        return sent++ < kSamples || switches.load() < kSwitches;
    };
    // An end-of-stream notice would be counted by CheckContext like a payload, and the calls would
    // no longer equal the samples delivered.
    stream.endOfStream = false;
    source->SetStream(stream);
    // Installed before the run, so that the first sample already has a callback to go to.
    ASSERT_EQ(dispatch4->SetBufferCallback(&tagA, CheckContext<&tagA>), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);

    // A wait of 0 only asks whether the stream is over, so the pairs are swapped as fast as this
    // thread can. The first swap is to B, as A is already in place.
    for (bool useA = false; !source->WaitForStream(0); useA = !useA) {
        if (useA) {
            dispatch4->SetBufferCallback(&tagA, CheckContext<&tagA>);
        } else {
            dispatch4->SetBufferCallback(&tagB, CheckContext<&tagB>);
        }
    }
    ASSERT_TRUE(source->WaitForStream(30'000));
    EXPECT_EQ(source->StreamResults().failure, S_OK);
    // Equality means that no sample fell into a gap between two callbacks and none was given to
    // both. It is checked before the graph is stopped, which would add a notice to the calls.
    EXPECT_EQ(size_t(tagA.calls.load() + tagB.calls.load()), source->DeliveredCount());
    EXPECT_GE(tagA.calls.load() + tagB.calls.load(), kSamples);
    EXPECT_GE(switches.load(), kSwitches);
    EXPECT_EQ(tagA.mismatches.load(), 0);
    EXPECT_EQ(tagB.mismatches.load(), 0);
}

} // namespace
