// Callbacks that ask the filter about itself while another thread stops and restarts the graph:
// what a callback may call answers without the filter lock, which a Stop holds while it waits for
// the callback to return.
#include "tests/filter/dump_fixture.h"

#include <atomic>

namespace {

// A host callback that asks every question a callback may ask, on the streaming thread.
struct CuriousHost {
    IBaseFilter* filter;
    IPin* pin;
    std::atomic<int> calls{0};
    std::atomic<int> failures{0};
    std::atomic<bool> asking{true};
    // Set by the test: the next call tells it that it has begun and gives it time to call Stop
    // before it asks, so that the Stop holds the filter lock while the callback asks.
    std::atomic<bool> holdNext{false};
    HANDLE held = CreateEventW(nullptr, FALSE, FALSE, nullptr);

    ~CuriousHost() { CloseHandle(held); }

    static int __cdecl OnBuffer(BYTE*, int, BOOL, void* context) {
        auto* host = static_cast<CuriousHost*>(context);
        if (host->holdNext.exchange(false)) {
            SetEvent(host->held);
            Sleep(20);
        }
        if (host->asking.load()) {
            host->Ask();
        }
        host->calls.fetch_add(1);
        return 1;
    }

    void Ask() {
        int failed = 0;
        ComPtr<IVXDumpDispatch3> counters;
        failed += FAILED(filter->QueryInterface(IID_PPV_ARGS(&counters)));
        LONGLONG bytes = 0;
        failed += counters && FAILED(counters->GetBytesWritten(&bytes));
        ComPtr<IVXDumpDispatch2> modes;
        failed += FAILED(filter->QueryInterface(IID_PPV_ARGS(&modes)));
        LONG mode = 0;
        failed += modes && FAILED(modes->GetOpenMode(&mode));
        ComPtr<IFileSinkFilter> sink;
        failed += FAILED(filter->QueryInterface(IID_PPV_ARGS(&sink)));
        LPOLESTR name = nullptr;
        failed += sink && FAILED(sink->GetCurFile(&name, nullptr));
        CoTaskMemFree(name);
        ComPtr<IPin> peer;
        failed += FAILED(pin->ConnectedTo(&peer));
        AM_MEDIA_TYPE type{};
        if (SUCCEEDED(pin->ConnectionMediaType(&type))) {
            CoTaskMemFree(type.pbFormat);
        } else {
            ++failed;
        }
        ComPtr<IMediaSeeking> seeking;
        failed += FAILED(filter->QueryInterface(IID_PPV_ARGS(&seeking)));
        LONGLONG position = 0;
        failed += seeking && FAILED(seeking->GetCurrentPosition(&position));
        failures.fetch_add(failed);
    }
};

TEST_F(DumpGraphTest, CallbackQueriesWhileAnotherThreadStopsAndRestartsTheGraphNeverHang) {
    constexpr int kRestarts = 40;
    CuriousHost host{filter.Get(), pin.Get()};
    PushStream stream;
    stream.next = [](PushSample& sample) {
        sample.bytes = {1, 2, 3, 4};
        return true;
    };
    stream.endOfStream = false;
    source->SetStream(stream);
    ASSERT_EQ(dispatch4->SetBufferCallback(&host, CuriousHost::OnBuffer), S_OK);

    // Until the callback is being called, so that the next Stop meets it.
    const auto awaitCalls = [&host] {
        const int before = host.calls.load();
        while (host.calls.load() < before + 20) {
            Sleep(0);
        }
    };
    ASSERT_EQ(graph.Run(), S_OK);
    for (int restart = 0; restart < kRestarts; ++restart) {
        awaitCalls();
        host.holdNext.store(true);
        ASSERT_EQ(WaitForSingleObject(host.held, 10'000), WAIT_OBJECT_0);
        // The filter alone, as a graph stops it first, while its source goes on streaming.
        ASSERT_EQ(filter->Stop(), S_OK);
        ASSERT_EQ(filter->Run(0), S_OK);
        // The stop took back the source's buffers, which ends its stream: it starts again.
        ASSERT_EQ(source->Filter()->Stop(), S_OK);
        ASSERT_EQ(source->Filter()->Run(0), S_OK);
    }
    // The test source's Stop waits for its streaming thread holding the lock that its pin's
    // seeking answers take: the callback stops asking before the graph stops.
    host.asking.store(false);
    awaitCalls();
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(host.failures.load(), 0);
}

} // namespace
