#pragma once
// Rows that stream through a real filter graph of the runtime: the push source, with no reference
// clock, connected straight to one sink. The source takes its allocator as the runtime's output
// pins do: the sink's own when its pin offers one, else the runtime's memory allocator.
#include "tools/bench/bench_row.h"

#include <memory>

class VXDumpModule;

enum class Sink { NullRenderer, FileWriter, VXDump };

// How the source uses its buffers: it takes the allocator's samples once and sends them again
// (the floor of the sink's own cost), or takes a buffer per sample and releases it after
// Receive, as a real upstream filter does.
enum class Buffers { Reused, PerSample };

// Whether each Receive is timed: two reads of the performance counter per sample, each a call
// into this runtime's Unix side, which at small samples cost the streaming thread about as much
// as the sink's own work. Untimed where no table shows the call times.
enum class CallTiming { PerCall, Untimed };

// Streams the run into `sink`, named with `path` (the null renderer writes nothing), timing each
// Receive, and flushes the file; the file is left for CheckOutput. With a pace above 0 the source
// offers the samples at that many bytes per second, as a real-time source does; otherwise as fast
// as the sink takes them.
RowResult StreamThroughGraph(const RunShape& shape, const StreamPattern& pattern, Sink sink,
                             const VXDumpModule& module, const std::wstring& path, double pace,
                             Buffers buffers = Buffers::Reused);

// The same run in stages, so that many graphs can be built first and played together: Build
// makes and connects the graph, Play runs it until the stream ends, stops it and flushes the
// file, Release lets the graph and its filters go. Each stage that fails leaves its reason in
// Result().failure and the later stages do nothing.
class StagedGraph {
public:
    StagedGraph(const RunShape& shape, const StreamPattern& pattern, Sink sink,
                const VXDumpModule& module, std::wstring path, double pace = 0,
                Buffers buffers = Buffers::Reused, CallTiming timing = CallTiming::PerCall);
    ~StagedGraph();
    StagedGraph(const StagedGraph&) = delete;
    StagedGraph& operator=(const StagedGraph&) = delete;

    bool Build();
    // Times from `since` (performance-counter ticks) when given, else from the first sample.
    bool Play(LONGLONG since = 0);
    void Release();
    const RowResult& Result() const { return result; }

private:
    struct Parts;
    bool Fail(const char* what, HRESULT hr);

    const Sink sink;
    const VXDumpModule& module;
    const std::wstring path;
    const Buffers buffers;
    const CallTiming timing;
    std::unique_ptr<Parts> parts;
    RowResult result;
};
