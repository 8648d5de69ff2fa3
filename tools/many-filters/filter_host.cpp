/*
 * Builds one graph of push sources, each connected to its own filter from the loaded module,
 * streams a known pattern through them and checks what came out. RunFilterHost goes through the
 * set-up in stages and measures the address space after each one. Its worker threads run Feed and
 * share one Feeding: they count down the first round, the host measures, then it opens the gate
 * for the rest. The graph is stopped only after the threads have ended, and CheckRecordings
 * follows the stop because it closes, compares and deletes the files.
 */
#include "tools/many-filters/filter_host.h"

#include "tools/bench/stream_pattern.h"
#include "tools/common/com_scope.h"
#include "tools/common/graph.h"
#include "tools/common/push_source.h"
#include "tools/common/result_hex.h"
#include "tools/common/vxdump_module.h"

#include "include/vxdump.h"

#include <atomic>
#include <cstdio>
#include <memory>

using Microsoft::WRL::ComPtr;

namespace {

// Two buffers per connection, as a live source keeps one filling while one is delivered.
constexpr long kConnectionBuffers = 2;
// The host's threads call into the sources only; they need no more.
constexpr SIZE_T kFeederStack = 256 * 1024;

// The stream of one filter in callback mode: the bytes its callback was handed and took.
struct Received {
    std::atomic<LONGLONG> bytes{0};
};

// `context` is the Received that SetUpOutput registered; the total is atomic because the host's
// thread reads it in CheckRecordings.
int __cdecl CountPayload(BYTE*, int length, BOOL, void* context) {
    static_cast<Received*>(context)->bytes += length;
    return 1;
}

// Held through unique_ptr so that its address stays fixed while the vector grows: in callback mode
// the filter has been given a pointer to `received`.
struct Recording {
    ComPtr<PushSource> source;
    ComPtr<IBaseFilter> filter;
    std::wstring path;
    Received received;
};

// The feeders' shared state. Each feeder delivers every sample to its share of the filters
// (filter i to feeder i % feeders), then the next sample; after the first round it waits at the
// gate, so that the host measures while every filter records and none has finished.
struct Feeding {
    const HostPlan* plan = nullptr;
    const StreamPattern* pattern = nullptr;
    std::vector<std::unique_ptr<Recording>>* recordings = nullptr;
    // Both events are manual-reset: once set they stay set, so opening the gate frees every
    // waiting feeder and also one that reaches it later.
    HANDLE firstRoundDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> feedersInFirstRound{0};
    std::atomic<bool> failed{false};
    std::string failure; // set once, by whichever feeder failed first
};

struct FeederStart {
    Feeding* feeding;
    int index;
};

// exchange returns the old flag, so only the first caller writes the text. The flag is up before
// the text is complete, which is why the host reads `failure` only after it has joined the
// feeders.
void Fail(Feeding& feeding, const std::string& why) {
    if (!feeding.failed.exchange(true)) {
        feeding.failure = why;
    }
}

DWORD WINAPI Feed(void* start) {
    const FeederStart& own = *static_cast<FeederStart*>(start);
    Feeding& feeding = *own.feeding;
    const HostPlan& plan = *feeding.plan;
    ComScope com;
    PushSample sample;
    sample.bytes.resize(size_t(plan.sampleSize));
    auto& recordings = *feeding.recordings;
    // Once per feeder, also when it stops before its first round is through.
    bool arrived = false;
    auto arrive = [&] {
        // fetch_sub returns the count before the subtraction: with two feeders the first sees 2
        // and the second sees 1 and signals. `arrived` is tested first, so a second call by the
        // same feeder subtracts nothing.
        if (!arrived && feeding.feedersInFirstRound.fetch_sub(1) == 1) {
            SetEvent(feeding.firstRoundDone);
        }
        arrived = true;
    };
    for (LONGLONG s = 0; s < plan.samples && !feeding.failed.load(); ++s) {
        if (s == 0) {
            feeding.pattern->Fill(sample.bytes.data(), 0, 1);
        } else {
            feeding.pattern->Stamp(sample.bytes.data(), ULONGLONG(s), 1);
        }
        // With 5 filters and 2 feeders, feeder 0 serves 0, 2 and 4, and feeder 1 serves 1 and 3. A
        // feeder whose index is beyond the last filter delivers nothing but still arrives and
        // waits like the others.
        for (size_t i = size_t(own.index); i < recordings.size(); i += size_t(plan.feeders)) {
            const HRESULT hr = recordings[i]->source->Deliver(sample);
            // Success codes other than S_OK count as failures too. The break leaves only this
            // round; the outer loop then ends on the `failed` flag, in this feeder and in the
            // others.
            if (hr != S_OK) {
                Fail(feeding, "sample " + std::to_string(s) + " to filter " + std::to_string(i) +
                                  ": " + ResultHex(hr));
                break;
            }
        }
        if (s == 0) {
            // Arriving must come before the wait: the host opens the gate only after the last
            // arrival, so the other order would block both sides for good.
            arrive();
            WaitForSingleObject(feeding.gate, INFINITE);
        }
    }
    // Counts only when the loop body never ran, with zero samples or a failure before the first
    // round; otherwise it changes nothing.
    arrive();
    for (size_t i = size_t(own.index); i < recordings.size(); i += size_t(plan.feeders)) {
        recordings[i]->source->DeliverEndOfStream();
    }
    return 0;
}

HRESULT SetUpOutput(Recording& recording, bool callbacks) {
    if (callbacks) {
        ComPtr<IVXDumpDispatch4> dump;
        HRESULT hr = recording.filter->QueryInterface(IID_IVXDumpDispatch4, &dump);
        return SUCCEEDED(hr) ? dump->SetBufferCallback(&recording.received, CountPayload) : hr;
    }
    ComPtr<IFileSinkFilter> sink;
    HRESULT hr = recording.filter->QueryInterface(IID_PPV_ARGS(&sink));
    return SUCCEEDED(hr) ? sink->SetFileName(recording.path.c_str(), nullptr) : hr;
}

// Stop, then each file closed by its filter (which flushes it) and checked against the stream.
void CheckRecordings(const HostPlan& plan, const StreamPattern& pattern,
                     std::vector<std::unique_ptr<Recording>>& recordings, HostReport& report) {
    // The default plan expects 32 * 65536 = 2097152 bytes per filter.
    const LONGLONG bytes = plan.samples * plan.sampleSize;
    for (size_t i = 0; i < recordings.size(); ++i) {
        Recording& recording = *recordings[i];
        std::string why;
        if (plan.callbacks) {
            if (recording.received.bytes.load() != bytes) {
                why = "its callback got " + std::to_string(recording.received.bytes.load()) +
                      " bytes";
            }
        } else {
            ComPtr<IVXDumpDispatch> dump;
            HRESULT hr = recording.filter->QueryInterface(IID_IVXDumpDispatch, &dump);
            if (SUCCEEDED(hr)) {
                hr = dump->CloseFile();
            }
            if (FAILED(hr)) {
                why = "CloseFile: " + ResultHex(hr);
            } else if (!pattern.FileMatches(recording.path, bytes, why)) {
                // The prefix leaves `why` non-empty on a mismatch, and a non-empty `why` is what
                // keeps the filter out of `checked`.
                why = "file check: " + why;
            }
            DeleteFileW(recording.path.c_str());
        }
        // Keeps a failure recorded earlier, from Run, a feeder or Stop, and otherwise the first
        // one found here; the remaining filters are still checked and counted.
        if (!why.empty() && report.failure.empty()) {
            report.failure = "filter " + std::to_string(i) + ": " + why;
        }
        report.checked += why.empty() ? 1 : 0;
    }
}

} // namespace

const char* StageName(Stage stage) {
    switch (stage) {
    case Stage::Start:
        return "start";
    case Stage::SourcesMade:
        return "sources made, in the graph";
    case Stage::FiltersMade:
        return "filters made";
    case Stage::SetUp:
        return "set up: in the graph, connected";
    case Stage::Recording:
        return "running, all had a sample";
    case Stage::Stopped:
        return "stopped, outputs closed";
    case Stage::Count:
        break;
    }
    return "";
}

HostReport RunFilterHost(const HostPlan& plan, const VXDumpModule& module) {
    HostReport report;
    const StreamPattern pattern(plan.sampleSize);
    TestGraph graph;
    auto reach = [&](Stage stage) {
        report.at[int(stage)] = MeasureAddressSpace();
        report.reached[int(stage)] = true;
    };
    // Hands back a copy of the report, so a set-up step can return it directly with the stages
    // reached so far.
    auto fail = [&](const std::string& what, HRESULT hr) {
        report.failure = what + " failed with " + ResultHex(hr);
        return report;
    };
    if (FAILED(graph.CreateResult())) {
        return fail("creating the filter graph", graph.CreateResult());
    }
    reach(Stage::Start);

    std::vector<std::unique_ptr<Recording>> recordings;
    for (int i = 0; i < plan.filters; ++i) {
        auto recording = std::make_unique<Recording>();
        recording->source = PushSource::Create();
        recording->source->SetAllocatorRequest(kConnectionBuffers, plan.sampleSize);
        // The process id and the index keep the names apart between hosts that share a folder and
        // between filters of one host.
        recording->path = plan.folder + L"\\vxdump-many-" + std::to_wstring(GetCurrentProcessId()) +
                          L"-" + std::to_wstring(i);
        const HRESULT hr =
            graph.AddFilter(recording->source->Filter(), (L"Source " + std::to_wstring(i)).c_str());
        if (FAILED(hr)) {
            return fail("adding source " + std::to_string(i), hr);
        }
        recordings.push_back(std::move(recording));
    }
    reach(Stage::SourcesMade);

    // Filters are all created before any is set up, so the difference between this stage and the
    // one before is the cost of creation alone.
    for (int i = 0; i < plan.filters; ++i) {
        const HRESULT hr = module.CreateFilter(&recordings[size_t(i)]->filter);
        if (FAILED(hr)) {
            return fail("creating filter " + std::to_string(i), hr);
        }
    }
    reach(Stage::FiltersMade);

    const AM_MEDIA_TYPE type = ByteStreamType();
    for (int i = 0; i < plan.filters; ++i) {
        Recording& recording = *recordings[size_t(i)];
        HRESULT hr = SetUpOutput(recording, plan.callbacks);
        if (SUCCEEDED(hr)) {
            hr = graph.AddFilter(recording.filter.Get(), (L"VXDump " + std::to_wstring(i)).c_str());
        }
        if (SUCCEEDED(hr)) {
            hr = graph.ConnectDirect(recording.source->OutputPin(),
                                     FirstPin(recording.filter.Get(), PINDIR_INPUT).Get(), &type);
        }
        if (FAILED(hr)) {
            return fail("setting up filter " + std::to_string(i), hr);
        }
        const ALLOCATOR_PROPERTIES granted = recording.source->ActualAllocatorProperties();
        const SIZE_T block = SIZE_T(granted.cBuffers) * SIZE_T(granted.cbPrefix + granted.cbBuffer);
        // Rounds each connection up to whole 4096-byte pages: 2 buffers of 65537 bytes are 131074
        // bytes and count as 135168.
        report.connectionBuffers += (block + 4095) / 4096 * 4096;
    }
    reach(Stage::SetUp);

    HRESULT hr = graph.Run();
    if (FAILED(hr)) {
        // The filters that paused have opened their files: closed and removed as after a run.
        graph.Stop();
        fail("Run", hr);
        CheckRecordings(plan, pattern, recordings, report);
        return report;
    }
    Feeding feeding;
    feeding.plan = &plan;
    feeding.pattern = &pattern;
    feeding.recordings = &recordings;
    // Set to the planned number before any thread exists; otherwise an early feeder could bring
    // the count to zero while others were still to come.
    feeding.feedersInFirstRound = plan.feeders;
    std::vector<FeederStart> starts;
    // Filled completely before the first thread starts: each thread keeps a pointer to its
    // element, and a growing vector would move them.
    for (int i = 0; i < plan.feeders; ++i) {
        starts.push_back(FeederStart{&feeding, i});
    }
    std::vector<HANDLE> feeders;
    for (int i = 0; i < plan.feeders; ++i) {
        // With this flag kFeederStack is the stack's reserved size rather than its initial commit,
        // so a feeder takes less address space from what is being measured.
        const HANDLE thread = CreateThread(nullptr, kFeederStack, Feed, &starts[size_t(i)],
                                           STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (!thread) {
            Fail(feeding, "cannot make feeding thread " + std::to_string(i));
            // Arrives in place of the thread that was not made; without it the wait for the first
            // round would never end.
            if (feeding.feedersInFirstRound.fetch_sub(1) == 1) {
                SetEvent(feeding.firstRoundDone);
            }
            continue;
        }
        feeders.push_back(thread);
    }
    WaitForSingleObject(feeding.firstRoundDone, INFINITE);
    reach(Stage::Recording);
    SetEvent(feeding.gate);
    // The events and `feeding` may go only after the last feeder has ended, since each still uses
    // them until then.
    for (HANDLE thread : feeders) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    CloseHandle(feeding.firstRoundDone);
    CloseHandle(feeding.gate);
    hr = graph.Stop();
    // A feeder's failure takes precedence over one from Stop.
    if (feeding.failed.load()) {
        report.failure = feeding.failure;
    } else if (FAILED(hr)) {
        fail("Stop", hr);
    }
    CheckRecordings(plan, pattern, recordings, report);
    // Measured while the graph and the filters still exist; they are released when this function
    // returns.
    reach(Stage::Stopped);
    return report;
}
