// What a callback gets from each method of the filter and its pin that takes the filter's lock or
// counts the clocks, called inside a payload call while another thread stops the graph and holds
// that lock: every one answers at once, none waits for the Stop, which waits for the callback.
#include "tests/filter/dump_fixture.h"
#include "tests/support/thread_call.h"

#include <uuids.h>
#include <vfwmsgs.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <string>

namespace {

// What the calls are made on, gathered before the stream starts.
struct Subjects {
    IBaseFilter* filter = nullptr;
    IPin* pin = nullptr;
    IVXDumpDispatch* dispatch = nullptr;
    ComPtr<IMemInputPin> memInput;
    ComPtr<IQualityControl> quality;
    ComPtr<IPin> peer;
    AM_MEDIA_TYPE type{};
    ComPtr<IMemAllocator> allocator;
    ComPtr<IReferenceClock> clock;

    ~Subjects() { CoTaskMemFree(type.pbFormat); }
};

struct CallFromCallback {
    const char* method;
    HRESULT answer;
    std::function<HRESULT(Subjects&)> call;
};

const CallFromCallback kCalls[] = {
    {"IBaseFilter::JoinFilterGraph", VFW_E_WRONG_STATE,
     [](Subjects& s) { return s.filter->JoinFilterGraph(nullptr, nullptr); }},
    {"IBaseFilter::SetSyncSource", VFW_E_WRONG_STATE,
     [](Subjects& s) { return s.filter->SetSyncSource(nullptr); }},
    {"IPin::Connect", VFW_E_WRONG_STATE,
     [](Subjects& s) { return s.pin->Connect(s.peer.Get(), nullptr); }},
    {"IPin::ReceiveConnection", VFW_E_WRONG_STATE,
     [](Subjects& s) { return s.pin->ReceiveConnection(s.peer.Get(), &s.type); }},
    {"IPin::Disconnect", VFW_E_WRONG_STATE, [](Subjects& s) { return s.pin->Disconnect(); }},
    {"IQualityControl::SetSink", VFW_E_WRONG_STATE,
     [](Subjects& s) { return s.quality->SetSink(nullptr); }},
    {"IMemInputPin::GetAllocator", VFW_E_WRONG_STATE,
     [](Subjects& s) {
         IMemAllocator* given = reinterpret_cast<IMemAllocator*>(1);
         const HRESULT hr = s.memInput->GetAllocator(&given);
         return given ? E_UNEXPECTED : hr;
     }},
    {"IMemInputPin::NotifyAllocator", VFW_E_WRONG_STATE,
     [](Subjects& s) { return s.memInput->NotifyAllocator(s.allocator.Get(), FALSE); }},
    // Callback mode has no file: nothing to wait for.
    {"IVXDumpDispatch::CloseFile", S_OK, [](Subjects& s) { return s.dispatch->CloseFile(); }},
    {"IVXDumpDispatch::AppendData", S_OK,
     [](Subjects& s) {
         const BYTE byte = 1;
         return s.dispatch->AppendData(&byte, 1);
     }},
};

// Makes every call of kCalls from its first payload call, once another thread holds the filter's
// lock: the graph's Stop, which then waits for the receive lock that the callback's caller holds.
struct CallingHost {
    Subjects& subjects;
    CCritSec* filterLock;
    HANDLE calling = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> called{false};
    std::atomic<bool> stopHeldTheLock{false};
    HRESULT answers[std::size(kCalls)] = {};

    ~CallingHost() { CloseHandle(calling); }

    static int __cdecl OnBuffer(BYTE* data, int, BOOL, void* context) {
        auto* host = static_cast<CallingHost*>(context);
        if (data && !host->called.exchange(true)) {
            SetEvent(host->calling);
            // The Stop holds the lock until this call returns; the suite's watchdog bounds it.
            while (!host->filterLock->HeldByAnotherThread()) {
                SwitchToThread();
            }
            for (size_t i = 0; i < std::size(kCalls); ++i) {
                host->answers[i] = kCalls[i].call(host->subjects);
            }
            host->stopHeldTheLock.store(host->filterLock->HeldByAnotherThread());
        }
        return 1;
    }
};

TEST_F(DumpGraphTest, EveryCallNeedingTheFilterLockAnswersAtOnceInsideACallbackDuringAStop) {
    Subjects subjects;
    subjects.filter = filter.Get();
    subjects.pin = pin.Get();
    subjects.dispatch = dispatch.Get();
    ASSERT_EQ(pin.As(&subjects.memInput), S_OK);
    ASSERT_EQ(pin.As(&subjects.quality), S_OK);
    ASSERT_EQ(pin->ConnectedTo(&subjects.peer), S_OK);
    ASSERT_EQ(pin->ConnectionMediaType(&subjects.type), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                               IID_PPV_ARGS(&subjects.allocator)),
              S_OK);
    CallingHost host{subjects, dump->FilterLock()};
    ASSERT_EQ(dispatch4->SetBufferCallback(&host, CallingHost::OnBuffer), S_OK);
    source->SetStream(Pieces(3, 1000));
    ASSERT_EQ(graph.Run(), S_OK);
    ASSERT_EQ(filter->GetSyncSource(&subjects.clock), S_OK);
    ASSERT_TRUE(subjects.clock) << "the graph set no clock";
    ASSERT_EQ(WaitForSingleObject(host.calling, 10'000), WAIT_OBJECT_0) << "no payload call";

    ThreadCall stop([this] { return graph.Stop(); });
    EXPECT_TRUE(stop.Wait(25'000)) << "a call from the callback waits for the Stop";
    EXPECT_EQ(stop.Result(), S_OK);
    EXPECT_TRUE(source->WaitForStream(10'000)) << "the streaming thread returns";
    EXPECT_TRUE(host.stopHeldTheLock.load()) << "the Stop let the filter lock go during the calls";
    for (size_t i = 0; i < std::size(kCalls); ++i) {
        EXPECT_EQ(host.answers[i], kCalls[i].answer) << kCalls[i].method;
    }
    // Refused, they changed nothing.
    ComPtr<IPin> peer;
    EXPECT_EQ(pin->ConnectedTo(&peer), S_OK);
    FILTER_INFO info{};
    ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
    EXPECT_NE(info.pGraph, nullptr);
    if (info.pGraph) {
        info.pGraph->Release();
    }
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(filter->GetSyncSource(&clock), S_OK);
    EXPECT_EQ(clock.Get(), subjects.clock.Get());
}

} // namespace
