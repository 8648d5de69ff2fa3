#pragma once
// How long VXDump's pin allocator takes to hand out and take back a great many small buffers: a
// return costs the same whatever the number of buffers, so a million of them go back in well
// under a second.
#include "tools/bench/bench_options.h"
#include "tools/common/vxdump_module.h"

// Takes every buffer of an allocator of `options.releaseBuffers` buffers of 16 bytes, gives them
// all back, prints the times; returns the process's exit code (1 when a call failed).
int RunReleaseTiming(const BenchOptions& options, const VXDumpModule& module);
