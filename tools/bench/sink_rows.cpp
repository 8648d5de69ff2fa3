#include "tools/bench/sink_rows.h"

#include "tools/common/graph.h"
#include "tools/common/push_source.h"
#include "tools/common/result_hex.h"
#include "tools/bench/stopwatch.h"
#include "tools/common/vxdump_module.h"

#include "include/vxdump.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>

using Microsoft::WRL::ComPtr;

namespace {

constexpr long kSourceBuffers = 4;
// Far beyond any run the bench makes; only a sink that stopped taking samples gets here.
constexpr DWORD kStreamEndWaitMs = 30 * 60 * 1000;

// What the streaming thread's plan shares with the bench: the samples to come, the buffers that
// already hold the pattern, and the times taken. Kept alive by the plan itself, so that a thread
// that outlives a failed row still finds it.
struct StreamState {
    StreamState(const RunShape& shape, const StreamPattern& pattern, double pace, CallTiming timing)
        : shape(shape), pattern(pattern),
          times(timing == CallTiming::PerCall ? size_t(shape.samples) : 0), timing(timing),
          ticksPerSample(pace > 0 ? double(TicksPerSecond()) * shape.sampleSize / pace : 0) {}

    bool Next(PushSample& sample) {
        if (next == shape.samples) {
            return false;
        }
        if (next == 0) {
            start.store(Ticks());
        }
        // The pace starts once each of the source's buffers holds the pattern: filling one takes
        // long enough to make the next samples late, and the sink would meet them back to back.
        if (next == kSourceBuffers) {
            paceStart = Ticks();
        } else if (next > kSourceBuffers && ticksPerSample > 0) {
            const LONGLONG due =
                paceStart + LONGLONG(ticksPerSample * double(next - kSourceBuffers));
            while (Ticks() < due) {
                YieldProcessor();
            }
        }
        sample.hasStart = sample.hasStop = true;
        // The runtime's file writer writes each sample at its start time, taken as a byte offset.
        sample.start = next * shape.sampleSize;
        sample.stop = sample.start + shape.sampleSize;
        sample.sync = true;
        current = next++;
        return true;
    }

    long Fill(BYTE* buffer, long size) {
        if (size < shape.sampleSize) {
            return -1;
        }
        bool known = false;
        for (size_t i = 0; i < filledCount; ++i) {
            known = known || filled[i] == buffer;
        }
        if (known) {
            pattern.Stamp(buffer, ULONGLONG(current), 1);
        } else {
            pattern.Fill(buffer, ULONGLONG(current), 1);
            if (filledCount < filled.size()) {
                filled[filledCount++] = buffer;
            }
        }
        return shape.sampleSize;
    }

    const RunShape shape;
    const StreamPattern pattern;
    CallTimes times;
    const CallTiming timing;
    const double ticksPerSample;
    std::atomic<LONGLONG> start{0};
    LONGLONG paceStart = 0;
    LONGLONG next = 0, current = 0;
    std::array<BYTE*, 16> filled{};
    size_t filledCount = 0;
};

PushStream PlanFor(const std::shared_ptr<StreamState>& state, bool startAtPause, Buffers buffers) {
    PushStream plan;
    plan.next = [state](PushSample& sample) { return state->Next(sample); };
    plan.fill = [state](BYTE* buffer, long size) { return state->Fill(buffer, size); };
    if (state->timing == CallTiming::PerCall) {
        plan.receiveTicks = [state](LONGLONG ticks) { state->times.Add(ticks); };
    }
    plan.reuseSamples = buffers == Buffers::Reused;
    plan.startAtPause = startAtPause;
    return plan;
}

HRESULT CreateSink(Sink sink, const VXDumpModule& module, ComPtr<IBaseFilter>& filter) {
    switch (sink) {
    case Sink::NullRenderer:
        return CoCreateInstance(NullRendererClassId, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&filter));
    case Sink::FileWriter:
        return CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&filter));
    case Sink::VXDump:
        return module.CreateFilter(&filter);
    }
    return E_INVALIDARG;
}

HRESULT NameFile(IBaseFilter* filter, const std::wstring& path) {
    ComPtr<IFileSinkFilter> sink;
    HRESULT hr = filter->QueryInterface(IID_PPV_ARGS(&sink));
    return SUCCEEDED(hr) ? sink->SetFileName(path.c_str(), nullptr) : hr;
}

// VXDump flushes and closes its file itself. The runtime's file writer has closed its file at
// Stop, so the file is flushed through a handle of our own: a flush covers the file's cached
// bytes, not only those written through that handle.
HRESULT FlushOutput(Sink sink, IBaseFilter* filter, const std::wstring& path) {
    if (sink == Sink::VXDump) {
        ComPtr<IVXDumpDispatch> dump;
        HRESULT hr = filter->QueryInterface(IID_IVXDumpDispatch, &dump);
        return SUCCEEDED(hr) ? dump->CloseFile() : hr;
    }
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    const HRESULT hr = FlushFileBuffers(file) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    CloseHandle(file);
    return hr;
}

} // namespace

struct StagedGraph::Parts {
    explicit Parts(std::shared_ptr<StreamState> state) : state(std::move(state)) {}
    std::shared_ptr<StreamState> state;
    TestGraph graph;
    ComPtr<PushSource> source;
    ComPtr<IBaseFilter> filter;
};

StagedGraph::StagedGraph(const RunShape& shape, const StreamPattern& pattern, Sink sink,
                         const VXDumpModule& module, std::wstring path, double pace,
                         Buffers buffers, CallTiming timing)
    : sink(sink), module(module), path(std::move(path)), buffers(buffers), timing(timing),
      parts(std::make_unique<Parts>(std::make_shared<StreamState>(shape, pattern, pace, timing))) {}

StagedGraph::~StagedGraph() = default;

bool StagedGraph::Fail(const char* what, HRESULT hr) {
    result.failure = std::string(what) + " failed with " + ResultHex(hr);
    return false;
}

bool StagedGraph::Build() {
    const std::shared_ptr<StreamState>& state = parts->state;
    if (FAILED(parts->graph.CreateResult())) {
        return Fail("creating the filter graph", parts->graph.CreateResult());
    }
    parts->source = PushSource::Create();
    parts->source->SetAllocatorRequest(kSourceBuffers, state->shape.sampleSize);
    HRESULT hr = CreateSink(sink, module, parts->filter);
    if (FAILED(hr)) {
        return Fail("creating the sink", hr);
    }
    if (sink != Sink::NullRenderer && FAILED(hr = NameFile(parts->filter.Get(), path))) {
        return Fail("SetFileName", hr);
    }
    if (FAILED(hr = parts->graph.AddFilter(parts->source->Filter(), L"Source")) ||
        FAILED(hr = parts->graph.AddFilter(parts->filter.Get(), L"Sink"))) {
        return Fail("AddFilter", hr);
    }
    const AM_MEDIA_TYPE type = ByteStreamType();
    if (FAILED(hr = parts->graph.ConnectDirect(parts->source->OutputPin(),
                                               FirstPin(parts->filter.Get(), PINDIR_INPUT).Get(),
                                               &type))) {
        return Fail("ConnectDirect", hr);
    }
    // The null renderer completes its Pause only once a sample has arrived.
    parts->source->SetStream(PlanFor(state, sink == Sink::NullRenderer, buffers));
    return true;
}

bool StagedGraph::Play(LONGLONG since) {
    if (!parts || !result.failure.empty()) {
        return false;
    }
    const std::shared_ptr<StreamState>& state = parts->state;
    HRESULT hr = parts->graph.Run();
    if (FAILED(hr)) {
        parts->graph.Stop();
        return Fail("Run", hr);
    }
    const bool ended = parts->source->WaitForStream(kStreamEndWaitMs);
    hr = parts->graph.Stop();
    const LONGLONG stopped = Ticks();
    if (!ended) {
        result.failure = "the stream did not end";
        return false;
    }
    if (FAILED(hr)) {
        return Fail("Stop", hr);
    }
    if (sink != Sink::NullRenderer && FAILED(hr = FlushOutput(sink, parts->filter.Get(), path))) {
        return Fail("flushing the file", hr);
    }
    const LONGLONG flushed = Ticks();
    const PushStreamResults streamed = parts->source->StreamResults();
    if (FAILED(streamed.failure)) {
        return Fail("streaming", streamed.failure);
    }
    const LONGLONG from = since != 0 ? since : state->start.load();
    result.seconds = Seconds(stopped - from);
    result.flushedSeconds = Seconds(flushed - from);
    result.timedCalls = timing == CallTiming::PerCall;
    result.calls = state->times.Summarize();
    return true;
}

void StagedGraph::Release() {
    parts.reset();
}

RowResult StreamThroughGraph(const RunShape& shape, const StreamPattern& pattern, Sink sink,
                             const VXDumpModule& module, const std::wstring& path, double pace,
                             Buffers buffers) {
    StagedGraph graph(shape, pattern, sink, module, path, pace, buffers);
    if (graph.Build()) {
        graph.Play();
    }
    graph.Release();
    return graph.Result();
}
