#pragma once
// The peak working set of a process that streams one run through one graph. A process's peak only
// grows, so each graph is measured in a process of its own: this program started again with the
// probe's arguments.
#include "tools/bench/bench_options.h"

#include <string>

struct MemoryFigures {
    double peakMiB = 0;
    LONGLONG moduleAllocations =
        -1; // calls by VXDump.ax to allocation functions, -1 if not counted
    LONGLONG samples = 0;
    std::string failure; // empty when the probe worked
};

// The child's side: streams the run on the tmpfs folder, checks the file, prints its figures on
// standard output; returns the process's exit code.
int RunMemoryProbe(const BenchOptions& options);

// The parent's side: runs a child for `sink` and reads its figures.
MemoryFigures ProbeMemory(const BenchOptions& options, Sink sink, long sampleSize);
