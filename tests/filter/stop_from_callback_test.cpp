// A callback that stops the filter from its end-of-stream call, as the interface allows, while
// another thread stops the graph: the two Stops meet inside the filter, and both return.
#include "tests/filter/dump_fixture.h"
#include "tests/support/thread_call.h"

#include <atomic>

namespace {

// Ends the stream's end call with the filter's own Stop, once it has told the test that the end
// has come and waited for the graph's Stop to get into the filter.
struct StoppingHost {
    IBaseFilter* filter;
    HANDLE atEnd = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> ends{0};
    std::atomic<int> endsWhenItsStopReturned{0};
    std::atomic<HRESULT> stopped{E_PENDING};

    ~StoppingHost() { CloseHandle(atEnd); }

    static int __cdecl OnBuffer(BYTE* data, int, BOOL endOfStream, void* context) {
        auto* host = static_cast<StoppingHost*>(context);
        // Only the stream's own end stops the filter: a later end call is the graph's Stop.
        if (!data && endOfStream && host->ends.fetch_add(1) == 0) {
            SetEvent(host->atEnd);
            Sleep(250);
            host->stopped.store(host->filter->Stop());
            host->endsWhenItsStopReturned.store(host->ends.load());
        }
        return 1;
    }
};

TEST_F(DumpGraphTest, StopFromTheEndCallbackMeetingTheGraphsStopLetsBothReturn) {
    StoppingHost host{filter.Get()};
    ASSERT_EQ(dispatch4->SetBufferCallback(&host, StoppingHost::OnBuffer), S_OK);
    source->SetStream(Pieces(3, 1000));
    ASSERT_EQ(graph.Run(), S_OK);
    ASSERT_EQ(WaitForSingleObject(host.atEnd, 10'000), WAIT_OBJECT_0) << "no end call";

    ThreadCall stop([this] { return graph.Stop(); });
    EXPECT_TRUE(stop.Wait(25'000)) << "the graph's Stop and the callback's wait for each other";
    EXPECT_EQ(stop.Result(), S_OK);
    EXPECT_TRUE(source->WaitForStream(10'000)) << "the streaming thread returns";
    EXPECT_EQ(host.stopped.load(), S_OK);
    // Its own Stop does not tell it the end again. The graph pauses the filter before it stops
    // it, which begins a new, empty stream whose end the graph's Stop tells.
    EXPECT_EQ(host.endsWhenItsStopReturned.load(), 1);
}

} // namespace
