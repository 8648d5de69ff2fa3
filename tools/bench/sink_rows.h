#pragma once
// Rows that stream through a real filter graph of the runtime: the push source, with buffers from
// the runtime's allocator and no reference clock, connected straight to one sink.
#include "tools/bench/bench_row.h"

class VXDumpModule;

enum class Sink { NullRenderer, FileWriter, VXDump };

// Streams the run into `sink`, named with `path` (the null renderer writes nothing), timing each
// Receive, and flushes the file; the file is left for CheckOutput. With a pace above 0 the source
// offers the samples at that many bytes per second, as a real-time source does; otherwise as fast
// as the sink takes them.
RowResult StreamThroughGraph(const RunShape& shape, const StreamPattern& pattern, Sink sink,
                             const VXDumpModule& module, const std::wstring& path, double pace);
