// A callback that stops the filter from its end-of-stream call, as the interface allows: while
// another thread stops the graph, the two Stops meet inside the filter, and both return; while
// the writer of a file run begun before the callback was installed is held in a write, the
// callback's Stop returns without waiting for it.
#include "tests/filter/dump_fixture.h"
#include "tests/output/import_patch.h"
#include "tests/support/thread_call.h"

#include <atomic>

VXDUMP_IMPORT_SLOT(WriteFile, 20);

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

// Stops the filter from the stream's end call, and says when its Stop returned.
struct EndStoppingHost {
    IBaseFilter* filter;
    HANDLE stopReturned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<HRESULT> stopped{E_PENDING};

    ~EndStoppingHost() { CloseHandle(stopReturned); }

    static int __cdecl OnBuffer(BYTE* data, int, BOOL endOfStream, void* context) {
        auto* host = static_cast<EndStoppingHost*>(context);
        if (!data && endOfStream && host->stopped.load() == E_PENDING) {
            host->stopped.store(host->filter->Stop());
            SetEvent(host->stopReturned);
        }
        return 1;
    }
};

// The next write waits, inside WriteFile, until the test lets it go.
struct HeldWrite {
    static inline decltype(&WriteFile) original = nullptr;
    static inline std::atomic<bool> holdNext{false};
    static inline HANDLE entered = nullptr;
    static inline HANDLE release = nullptr;
};

TEST_F(DumpGraphTest, StopFromTheEndCallbackReturnsWhileTheFileRunsWriterIsHeldInAWrite) {
    constexpr DWORD kReturnsMs = 30'000;
    HeldWrite::entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HeldWrite::release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ScopedImportPatch held(&importSlot_WriteFile, [](HANDLE file, LPCVOID bytes, DWORD n,
                                                     LPDWORD written, LPOVERLAPPED overlapped) {
        if (HeldWrite::holdNext.exchange(false)) {
            SetEvent(HeldWrite::entered);
            WaitForSingleObject(HeldWrite::release, INFINITE);
        }
        return HeldWrite::original(file, bytes, n, written, overlapped);
    });
    HeldWrite::original = held.Original();
    HeldWrite::holdNext = true;
    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    const HANDLE writer = OpenThread(SYNCHRONIZE, FALSE, dump->Output().WriterThreadId());
    ASSERT_TRUE(writer);
    // More than the writer waits for, so that it begins to write while the run is on.
    DeliverAll(Pieces(20, 65536));
    ASSERT_EQ(WaitForSingleObject(HeldWrite::entered, kReturnsMs), WAIT_OBJECT_0);

    EndStoppingHost host{filter.Get()};
    EXPECT_EQ(dispatch4->SetBufferCallback(&host, EndStoppingHost::OnBuffer), S_OK);
    ThreadCall end([this] { return source->DeliverEndOfStream(); });
    EXPECT_EQ(WaitForSingleObject(host.stopReturned, kReturnsMs), WAIT_OBJECT_0)
        << "the callback's Stop waits for the held writer";
    EXPECT_EQ(host.stopped.load(), S_OK);
    EXPECT_EQ(WaitForSingleObject(writer, 0), WAIT_TIMEOUT) << "the write is still held";

    SetEvent(HeldWrite::release);
    EXPECT_TRUE(end.Wait(kReturnsMs)) << "the end of the stream returns";
    EXPECT_EQ(WaitForSingleObject(writer, kReturnsMs), WAIT_OBJECT_0) << "the writer ends";
    EXPECT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(dump->Output().BytesWritten(), 20 * 65536) << "the writer drained the ring";
    EXPECT_EQ(dispatch4->SetBufferCallback(nullptr, nullptr), S_OK);
    CloseHandle(writer);
    CloseHandle(HeldWrite::entered);
    CloseHandle(HeldWrite::release);
}

} // namespace
