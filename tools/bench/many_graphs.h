#pragma once
// The many-graphs mode: what a capture host that records many streams in one process sees. N
// graphs, each with its own source thread, VXDump (or the runtime's file writer) and file, all
// started together, against N threads that each write a file in plain 128 KiB WriteFile pieces,
// in the same run and interleaved; on a quiet machine and with one busy thread per processor for
// the measured span. Each row gives its throughput over the raw writers', the slowest graph's
// share of the mean, its process CPU per GiB (also over the raw writers') and the memory it
// commits per graph.
#include "tools/bench/bench_options.h"

class VXDumpModule;

// Prints the tables; false when any run failed.
bool RunManyGraphs(const BenchOptions& options, const VXDumpModule& module);
