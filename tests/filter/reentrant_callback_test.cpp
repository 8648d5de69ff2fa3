// Callbacks that ask the filter about itself, or seek through it, while another thread stops and
// restarts it: what a callback may call answers without waiting for a Stop, which itself waits
// for the callback to return.
#include "tests/filter/dump_fixture.h"

#include <atomic>
#include <iterator>
#include <string>

namespace {

// Lets the test meet a callback call with a Stop: the next call, once asked for, tells the test
// that it has begun and gives it time to call Stop before it goes on, so that the Stop is inside
// the filter while the callback calls in.
struct CallMeeting {
    std::atomic<int> calls{0};
    std::atomic<bool> holdNext{false};
    HANDLE held = CreateEventW(nullptr, FALSE, FALSE, nullptr);

    ~CallMeeting() { CloseHandle(held); }

    // At the start of each call.
    void Arrive() {
        if (holdNext.exchange(false)) {
            SetEvent(held);
            Sleep(20);
        }
    }
    // At the end of each call.
    void Leave() { calls.fetch_add(1); }

    // Until the callback is being called, so that the next Stop meets it.
    void AwaitCalls() const {
        const int before = calls.load();
        while (calls.load() < before + 20) {
            Sleep(0);
        }
    }
};

// An endless stream of small samples, for callbacks that are called all the time.
PushStream EndlessStream() {
    PushStream stream;
    stream.next = [](PushSample& sample) {
        sample.bytes = {1, 2, 3, 4};
        return true;
    };
    stream.endOfStream = false;
    return stream;
}

// Plays an endless stream through the graph and stops and runs the filter alone, as a graph stops
// it first, while its source goes on streaming: each Stop meets a held callback call. The stop
// takes back the source's buffers, which ends its stream: the source starts again after each.
// A callback whose calls the source's own Stop would wait for is told to stop through `calling`,
// and has stopped, before the graph stops.
void MeetStopsWithCalls(TestGraph& graph, PushSource& source, IBaseFilter* filter,
                        CallMeeting& meeting, std::atomic<bool>* calling = nullptr) {
    constexpr int kRestarts = 40;
    source.SetStream(EndlessStream());
    ASSERT_EQ(graph.Run(), S_OK);
    for (int restart = 0; restart < kRestarts; ++restart) {
        meeting.AwaitCalls();
        meeting.holdNext.store(true);
        ASSERT_EQ(WaitForSingleObject(meeting.held, 10'000), WAIT_OBJECT_0);
        ASSERT_EQ(filter->Stop(), S_OK);
        ASSERT_EQ(filter->Run(0), S_OK);
        ASSERT_EQ(source.Filter()->Stop(), S_OK);
        ASSERT_EQ(source.Filter()->Run(0), S_OK);
    }
    if (calling) {
        calling->store(false);
        meeting.AwaitCalls();
    }
    ASSERT_EQ(graph.Stop(), S_OK);
}

// A host callback that asks every question a callback may ask, on the streaming thread.
struct CuriousHost {
    IBaseFilter* filter;
    IPin* pin;
    CallMeeting meeting{};
    std::atomic<int> failures{0};
    std::atomic<bool> asking{true};

    static int __cdecl OnBuffer(BYTE*, int, BOOL, void* context) {
        auto* host = static_cast<CuriousHost*>(context);
        host->meeting.Arrive();
        if (host->asking.load()) {
            host->Ask();
        }
        host->meeting.Leave();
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
    CuriousHost host{filter.Get(), pin.Get()};
    ASSERT_EQ(dispatch4->SetBufferCallback(&host, CuriousHost::OnBuffer), S_OK);
    // The test source's Stop waits for its streaming thread holding the lock that its pin's
    // seeking answers take: the callback stops asking before the graph stops.
    MeetStopsWithCalls(graph, *source.Get(), filter.Get(), host.meeting, &host.asking);
    EXPECT_EQ(host.failures.load(), 0);
}

// One question of a filter's or a pin's own interface; what it hands out is released.
struct Question {
    const char* name;
    HRESULT (*ask)(IBaseFilter* filter, IPin* pin);
};

const Question kIdentityQuestions[] = {
    {"QueryFilterInfo",
     [](IBaseFilter* filter, IPin*) {
         FILTER_INFO info{};
         const HRESULT hr = filter->QueryFilterInfo(&info);
         if (info.pGraph) {
             info.pGraph->Release();
         }
         return hr;
     }},
    {"GetState",
     [](IBaseFilter* filter, IPin*) {
         FILTER_STATE state = State_Stopped;
         return filter->GetState(0, &state);
     }},
    {"GetSyncSource",
     [](IBaseFilter* filter, IPin*) {
         ComPtr<IReferenceClock> clock;
         return filter->GetSyncSource(&clock);
     }},
    {"EnumPins",
     [](IBaseFilter* filter, IPin*) {
         ComPtr<IEnumPins> pins;
         return filter->EnumPins(&pins);
     }},
    {"FindPin",
     [](IBaseFilter* filter, IPin*) {
         ComPtr<IPin> found;
         return filter->FindPin(L"Input", &found);
     }},
    {"QueryVendorInfo",
     [](IBaseFilter* filter, IPin*) {
         LPWSTR info = nullptr;
         const HRESULT hr = filter->QueryVendorInfo(&info);
         CoTaskMemFree(info);
         // A filter need not have vendor information.
         return hr == E_NOTIMPL ? S_OK : hr;
     }},
    {"QueryPinInfo",
     [](IBaseFilter*, IPin* pin) {
         PIN_INFO info{};
         const HRESULT hr = pin->QueryPinInfo(&info);
         if (info.pFilter) {
             info.pFilter->Release();
         }
         return hr;
     }},
    {"QueryDirection",
     [](IBaseFilter*, IPin* pin) {
         PIN_DIRECTION direction = PINDIR_OUTPUT;
         return pin->QueryDirection(&direction);
     }},
    {"QueryId",
     [](IBaseFilter*, IPin* pin) {
         LPWSTR id = nullptr;
         const HRESULT hr = pin->QueryId(&id);
         CoTaskMemFree(id);
         return hr;
     }},
    {"ConnectedTo",
     [](IBaseFilter*, IPin* pin) {
         ComPtr<IPin> peer;
         return pin->ConnectedTo(&peer);
     }},
    {"ConnectionMediaType",
     [](IBaseFilter*, IPin* pin) {
         AM_MEDIA_TYPE type{};
         const HRESULT hr = pin->ConnectionMediaType(&type);
         CoTaskMemFree(type.pbFormat);
         if (type.pUnk) {
             type.pUnk->Release();
         }
         return hr;
     }},
};

// Asks the filter and its pin what they are, on the streaming thread, on every call.
struct InquisitiveHost {
    IBaseFilter* filter;
    IPin* pin;
    CallMeeting meeting{};
    std::atomic<int> failures[std::size(kIdentityQuestions)] = {};

    static int __cdecl OnBuffer(BYTE*, int, BOOL, void* context) {
        auto* host = static_cast<InquisitiveHost*>(context);
        host->meeting.Arrive();
        for (size_t i = 0; i < std::size(kIdentityQuestions); ++i) {
            if (FAILED(kIdentityQuestions[i].ask(host->filter, host->pin))) {
                host->failures[i].fetch_add(1);
            }
        }
        host->meeting.Leave();
        return 1;
    }

    std::string Failed() const {
        std::string failed;
        for (size_t i = 0; i < std::size(kIdentityQuestions); ++i) {
            if (failures[i].load() != 0) {
                failed += std::string(kIdentityQuestions[i].name) + " ";
            }
        }
        return failed;
    }
};

TEST_F(DumpGraphTest, CallbackAskingTheFilterAndItsPinWhatTheyAreMeetsEveryStopWithoutAHang) {
    InquisitiveHost host{filter.Get(), pin.Get()};
    ASSERT_EQ(dispatch4->SetBufferCallback(&host, InquisitiveHost::OnBuffer), S_OK);
    MeetStopsWithCalls(graph, *source.Get(), filter.Get(), host.meeting);
    EXPECT_EQ(host.Failed(), "") << "these questions failed";
}

// Seeks through the filter from each sample call, then flushes the pin as a source that flushes on
// a seek does, from its streaming thread: the call is the streaming thread's own.
struct SeekingHost {
    IMediaSeeking* seeking;
    IPin* pin;
    CallMeeting meeting{};
    std::atomic<bool> seekingOn{true};
    std::atomic<int> failedSeeks{0};

    static int __cdecl OnSample(LONGLONG, LONGLONG, BOOL, BYTE* data, int, void* context) {
        auto* host = static_cast<SeekingHost*>(context);
        host->meeting.Arrive();
        // The end call of a stop comes on the stopping thread, not from upstream.
        if (data && host->seekingOn.load()) {
            LONGLONG position = 0;
            if (FAILED(host->seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning,
                                                   nullptr, AM_SEEKING_NoPositioning))) {
                host->failedSeeks.fetch_add(1);
            }
            host->pin->BeginFlush();
            host->pin->EndFlush();
        }
        host->meeting.Leave();
        return 1;
    }
};

TEST_F(DumpGraphTest, SeekAndFlushFromASampleCallbackMeetingEveryStopNeverHang) {
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(filter.As(&seeking), S_OK);
    SeekingHost host{seeking.Get(), pin.Get()};
    ASSERT_EQ(dispatch5->SetSampleCallback(&host, SeekingHost::OnSample), S_OK);
    MeetStopsWithCalls(graph, *source.Get(), filter.Get(), host.meeting, &host.seekingOn);
    EXPECT_EQ(host.failedSeeks.load(), 0);
    EXPECT_FALSE(source->SeekingCalls().empty()) << "the seeks reached the source";
}

} // namespace
