/*
 * Measures the peak memory of one streaming run by splitting the work over two processes. The
 * parent starts its own program again and parses three figures from the child's standard output;
 * the child streams, reads its own counters and prints them. The printf text of one side and the
 * sscanf pattern of the other form one protocol and must change together.
 */
#include "tools/bench/memory_probe.h"

#include "tools/bench/allocation_counter.h"
#include "tools/bench/child_process.h"
#include "tools/common/vxdump_module.h"

#include <psapi.h>

#include <cstdio>
#include <memory>

namespace {

constexpr DWORD kProbeWaitMs = 20 * 60 * 1000;

// In bytes; 0 when the query fails.
SIZE_T PeakWorkingSet() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)
               ? counters.PeakWorkingSetSize
               : 0;
}

// The buffer holds the longest path Windows allows. The call returns the length without the
// terminator, so the resize leaves just the path.
std::wstring ProgramPath() {
    std::wstring program(32768, L'\0');
    program.resize(GetModuleFileNameW(nullptr, program.data(), DWORD(program.size())));
    return program;
}

} // namespace

int RunMemoryProbe(const BenchOptions& options) {
    // A probe measures a single sample size, the first in the list.
    const RunShape shape(options.sampleSizes.front(), options.mebibytes << 20);
    const StreamPattern pattern(shape.sampleSize);
    VXDumpModule module;
    std::unique_ptr<AllocationCounter> counter;
    if (options.probeSink == Sink::VXDump) {
        const HRESULT hr = module.Load(options.modulePath);
        if (FAILED(hr)) {
            std::fprintf(stderr, "cannot load %ls: 0x%08lX\n", options.modulePath.c_str(),
                         static_cast<unsigned long>(hr));
            return 1;
        }
        // GetModuleHandleW finds only modules already in the process, so this has to follow Load.
        counter = std::make_unique<AllocationCounter>(GetModuleHandleW(L"VXDump.ax"));
    }
    const std::wstring path =
        options.tmpfsFolder + L"\\vxdump-bench-probe-" + std::to_wstring(GetCurrentProcessId());
    RowResult result = StreamThroughGraph(shape, pattern, options.probeSink, module, path, 0);
    // Taken before the check, which reads the file through buffers of its own.
    const SIZE_T peak = PeakWorkingSet();
    // -1 keeps "not counted" apart from a true count of 0. The count is read before the counter is
    // destroyed and before the file check.
    const LONGLONG allocations = counter && counter->Redirected() > 0 ? counter->Count() : -1;
    counter.reset();
    if (options.probeSink != Sink::NullRenderer) {
        CheckOutput(result, pattern, path, shape.Bytes());
    }
    if (!result.failure.empty()) {
        std::fprintf(stderr, "%s\n", result.failure.c_str());
        return 1;
    }
    std::printf("peak-working-set %llu\nmodule-allocations %lld\nsamples %lld\n",
                static_cast<unsigned long long>(peak), allocations, shape.samples);
    return 0;
}

MemoryFigures ProbeMemory(const BenchOptions& options, Sink sink, long sampleSize) {
    MemoryFigures figures;
    // The quotes keep a program path with spaces together as one argument.
    const ChildResult child = RunChildProcess(
        L"\"" + ProgramPath() + L"\" " + ProbeArguments(options, sink, sampleSize), kProbeWaitMs);
    if (!child.finished) {
        figures.failure = "the probe process did not run to its end";
        return figures;
    }
    unsigned long long peak = 0;
    // A space in the pattern matches any whitespace, including the newlines the child prints.
    // Fewer than three figures count as a failure even with exit code 0.
    if (child.exitCode != 0 ||
        std::sscanf(child.output.c_str(),
                    "peak-working-set %llu module-allocations %lld samples %lld", &peak,
                    &figures.moduleAllocations, &figures.samples) != 3) {
        figures.failure = "the probe failed (exit code " + std::to_string(child.exitCode) + ")";
        return figures;
    }
    figures.peakMiB = double(peak) / 1048576.0;
    return figures;
}
