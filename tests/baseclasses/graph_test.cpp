// The test filter in the runtime's filter graph, fed by the push source: connection with any type,
// byte-exact delivery, state changes reaching the pin, completion of every run after the end of
// the stream, and seeking through the pass-through.
#include "tests/baseclasses/test_filter.h"
#include "tools/common/graph.h"
#include "tools/common/push_source.h"

#include <gtest/gtest.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

using Calls = std::vector<std::string>;

// Long enough for an event the graph would queue at once; used only to show that none came.
constexpr DWORD NoEventMs = 300;
// The limit for an event that has to come, in milliseconds. It is far longer than NoEventMs
// because running into it means that the test fails.
constexpr DWORD EventMs = 10000;

// Builds a graph of a push source and the test filter, not yet connected, so that a test can set
// the source's type or stream first.
class GraphTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_HRESULT_SUCCEEDED(com.Result());
        ASSERT_HRESULT_SUCCEEDED(graph.CreateResult());
        ASSERT_HRESULT_SUCCEEDED(graph.AddFilter(source->Filter(), L"Source"));
        ASSERT_HRESULT_SUCCEEDED(graph.AddFilter(sink->Filter(), L"Sink"));
    }
    void TearDown() override {
        // The graph is stopped while both filters still exist. `sink` is a plain pointer whose
        // reference has to be released by hand, whereas `source` releases itself.
        graph.Stop();
        sink->Release();
    }

    // Joins the two pins directly, so that nothing stands between the source and the sink and the
    // observed calls and bytes are the sink's own.
    HRESULT Connect() { return graph.ConnectDirect(source->OutputPin(), sink->Pin()); }

    ComScope com;
    TestGraph graph;
    ComPtr<PushSource> source = PushSource::Create();
    TestFilter* sink = TestFilter::Create();
};

PushSample Payload(size_t size, BYTE seed) {
    PushSample sample;
    for (size_t i = 0; i < size; ++i) {
        // The cast wraps at 256: seed 3 gives 3, 10, 17 and so on up to 255 at index 36, then 6.
        // As 7 and 256 have no common factor, the pattern repeats only every 256 bytes, so lost or
        // shifted data inside a sample shows.
        sample.bytes.push_back(static_cast<BYTE>(seed + i * 7));
    }
    return sample;
}

TEST_F(GraphTest, ConnectsWithAnyMediaType) {
    // Owned by the test and only pointed to by `type`, which is therefore never passed to
    // FreeMediaType. The copy returned by the pin is.
    BYTE format[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        GUID major, sub, formatType;
        ULONG formatSize;
    } cases[] = {
        {GUID_NULL, GUID_NULL, GUID_NULL, 0},
        {MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT, GUID_NULL, 0},
        {MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, sizeof(format)},
    };
    // The first case leaves every GUID null, a type that many pins would treat as unspecified but
    // that has to connect here as it stands.
    for (const Case& c : cases) {
        AM_MEDIA_TYPE type{};
        type.majortype = c.major;
        type.subtype = c.sub;
        type.formattype = c.formatType;
        type.cbFormat = c.formatSize;
        type.pbFormat = c.formatSize ? format : nullptr;
        source->SetMediaType(type);
        ASSERT_EQ(Connect(), S_OK);

        AM_MEDIA_TYPE connected{};
        ASSERT_EQ(sink->Pin()->ConnectionMediaType(&connected), S_OK);
        EXPECT_TRUE(CMediaType(connected) == CMediaType(type));
        FreeMediaType(connected);
        // The graph disconnects one pin per call. Both ends have to be free before the next type
        // can be connected.
        EXPECT_EQ(graph.Graph()->Disconnect(sink->Pin()), S_OK);
        EXPECT_EQ(graph.Graph()->Disconnect(source->OutputPin()), S_OK);
    }
}

TEST_F(GraphTest, ReceivesEverySampleByteExact) {
    // The sizes cover an empty sample, a single byte and 65536 bytes. The empty one adds nothing
    // to the expected 65637 bytes, so only the sample count of 4 shows that it arrived.
    std::vector<PushSample> samples = {Payload(100, 1), Payload(0, 2), Payload(65536, 3),
                                       Payload(1, 4)};
    std::vector<BYTE> expected;
    for (const PushSample& sample : samples) {
        expected.insert(expected.end(), sample.bytes.begin(), sample.bytes.end());
    }
    source->SetStream(samples);
    ASSERT_EQ(Connect(), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);

    EXPECT_EQ(graph.WaitForComplete(EventMs), S_OK);
    EXPECT_EQ(sink->Pin()->SampleCount(), samples.size());
    EXPECT_EQ(sink->Pin()->Bytes(), expected);
    // WaitForComplete has already consumed the one completion, so any event counted here would be
    // a second one.
    EXPECT_EQ(graph.CountEvents(EC_COMPLETE, NoEventMs), 0);
    EXPECT_EQ(graph.Stop(), S_OK);
}

TEST_F(GraphTest, StateChangesReachThePin) {
    ASSERT_EQ(Connect(), S_OK);
    ASSERT_EQ(graph.Pause(), S_OK);
    // The filter's own Pause is recorded before the pin becomes active, and the pin is activated
    // only on the way out of the stopped state.
    EXPECT_EQ(sink->Calls(), (Calls{"Pause", "Active"}));
    ASSERT_EQ(graph.Run(), S_OK);
    EXPECT_EQ(sink->Calls(), (Calls{"Pause", "Active", "Run"}));
    FILTER_STATE state = State_Stopped;
    EXPECT_EQ(graph.GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);

    // Cleared so that the next list holds only what Stop causes.
    sink->ClearCalls();
    ASSERT_EQ(graph.Stop(), S_OK);
    // The graph takes a running filter through Pause before it stops it. No second Active appears,
    // because that pause does not start from the stopped state.
    EXPECT_EQ(sink->Calls(), (Calls{"Pause", "Inactive"}));
    EXPECT_EQ(sink->State(), State_Stopped);
}

TEST_F(GraphTest, RunOnAStoppedFilterPausesItFirst) {
    ASSERT_EQ(Connect(), S_OK);
    ComPtr<IMediaFilter> graphFilter;
    // Run of IMediaFilter takes an explicit start time, which lets the test follow one known value
    // down to the pin.
    ASSERT_HRESULT_SUCCEEDED(graph.Graph()->QueryInterface(IID_PPV_ARGS(&graphFilter)));
    const REFERENCE_TIME start = 12345;
    ASSERT_EQ(graphFilter->Run(start), S_OK);
    // The filter was stopped, so it has to pass through Pause and activate its pin before it runs.
    EXPECT_EQ(sink->Calls(), (Calls{"Pause", "Active", "Run"}));
    EXPECT_EQ(sink->Pin()->LastRunStart(), start);
    EXPECT_EQ(sink->State(), State_Running);
}

TEST_F(GraphTest, CompletesEveryRunAfterTheEndOfItsStreamAndNeverWhilePaused) {
    ASSERT_EQ(Connect(), S_OK);
    ASSERT_EQ(graph.Pause(), S_OK);
    // The end of the stream arrives while paused. The sink accepts it but has to hold back the
    // completion until the graph runs.
    EXPECT_EQ(source->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(graph.CountEvents(EC_COMPLETE, NoEventMs), 0);
    ASSERT_EQ(graph.Run(), S_OK);
    EXPECT_EQ(graph.WaitForComplete(EventMs), S_OK);

    // Pausing and running again continues the same stream, which has already ended: the graph
    // counts its renderers again, and the new run completes too.
    ASSERT_EQ(graph.Pause(), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    EXPECT_EQ(graph.WaitForComplete(EventMs), S_OK);

    // A flush starts a new stream, which completes a run only once it has ended.
    ASSERT_EQ(graph.Pause(), S_OK);
    EXPECT_EQ(sink->Pin()->BeginFlush(), S_OK);
    EXPECT_EQ(sink->Pin()->EndFlush(), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    // The end that was recorded before the flush must not complete this run. Only the one
    // delivered next does.
    EXPECT_EQ(graph.CountEvents(EC_COMPLETE, NoEventMs), 0);
    EXPECT_EQ(source->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(graph.WaitForComplete(EventMs), S_OK);

    // So does stopping and starting again.
    ASSERT_EQ(graph.Stop(), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    EXPECT_EQ(source->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(graph.WaitForComplete(EventMs), S_OK);
    EXPECT_EQ(graph.CountEvents(EC_COMPLETE, NoEventMs), 0);
}

TEST_F(GraphTest, ConnectedPinAnswersAndStaysConnectedUntilStopped) {
    ASSERT_EQ(Connect(), S_OK);
    ComPtr<IPin> peer;
    ASSERT_EQ(sink->Pin()->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer.Get(), source->OutputPin());
    PIN_INFO info{};
    ASSERT_EQ(sink->Pin()->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.pFilter, sink->Filter());
    info.pFilter->Release();

    ASSERT_EQ(graph.Pause(), S_OK);
    EXPECT_EQ(sink->Pin()->Disconnect(), VFW_E_NOT_STOPPED);
    EXPECT_EQ(graph.Graph()->Disconnect(sink->Pin()), VFW_E_NOT_STOPPED);
    // The pin is offered its own current type, so the type cannot be the reason for the refusal.
    // The filter is also paused, and being connected is reported ahead of that.
    EXPECT_EQ(sink->Pin()->ReceiveConnection(source->OutputPin(), &sink->Pin()->CurrentMediaType()),
              VFW_E_ALREADY_CONNECTED);
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(graph.Graph()->Disconnect(sink->Pin()), S_OK);
    // The first call has disconnected this end already, so repeating it is harmless and answers
    // S_FALSE. The source's end is still connected until the last line.
    EXPECT_EQ(graph.Graph()->Disconnect(sink->Pin()), S_FALSE);
    EXPECT_EQ(sink->Pin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(graph.Graph()->Disconnect(source->OutputPin()), S_OK);
}

TEST_F(GraphTest, SeekingThroughTheFilterReachesTheSourcePin) {
    ASSERT_EQ(Connect(), S_OK);
    ComPtr<IMediaSeeking> seeking;
    ASSERT_HRESULT_SUCCEEDED(graph.Graph()->QueryInterface(IID_PPV_ARGS(&seeking)));
    // Earlier calls, such as those made while the graph was being built, would otherwise count as
    // the result of this request.
    source->ClearSeekingCalls();

    LONGLONG duration = 0;
    EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_GT(duration, 0);
    std::vector<SeekingCall> calls = source->SeekingCalls();
    ASSERT_FALSE(calls.empty());
    // The graph has no duration of its own to give: the request has to pass through the sink and
    // its input pin to the source's output pin, where it is recorded.
    EXPECT_EQ(calls.back().method, "GetDuration");
}

} // namespace
