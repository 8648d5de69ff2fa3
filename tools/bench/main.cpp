// vxdump-bench: the streaming path's speed against its floor (copies into a ring), its limit
// (plain writes) and the runtime's own file writer, in real filter graphs, on a memory file system
// and on a disk; and the memory a streaming VXDump costs a process.
#include "tools/common/com_scope.h"
#include "tools/bench/baseline_rows.h"
#include "tools/bench/bench_options.h"
#include "tools/bench/bench_table.h"
#include "tools/bench/many_graphs.h"
#include "tools/bench/memory_probe.h"
#include "tools/bench/release_timing.h"
#include "tools/bench/sink_rows.h"
#include "tools/common/vxdump_module.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <iterator>

namespace {

// 128 KiB, the size that the label of Row::WritePieces states in words; the two must agree.
constexpr long kWriterPiece = 131072;

// A place the tables are measured in; the label becomes the title of its tables.
struct Folder {
    const char* label;
    std::wstring path;
};

// One repetition of every row for one folder and sample size. The paced rows offer samples at
// half the rate of the slower sink of this same repetition.
void RunRepetition(ResultTable& table, int repetition, const RunShape& shape,
                   const StreamPattern& pattern, const std::wstring& file,
                   const VXDumpModule& module) {
    auto add = [&](Row row, const RowResult& result) {
        table.Add(row, repetition, result, shape.Bytes());
    };
    // Runs one graph, compares its file with the stream and removes it before the result is
    // stored, so the next row can use the same path. A pace of 0 means unpaced.
    auto stream = [&](Row row, Sink sink, double pace, Buffers buffers = Buffers::Reused) {
        RowResult result = StreamThroughGraph(shape, pattern, sink, module, file, pace, buffers);
        CheckOutput(result, pattern, file, shape.Bytes());
        add(row, result);
    };
    // The order matters at one point: the two unpaced sink rows must be in the table before the
    // paced rows ask for their rates.
    add(Row::RingCopy, CopyIntoRing(shape, pattern, false));
    add(Row::RingCopySignalled, CopyIntoRing(shape, pattern, true));
    add(Row::WritePieces, WriteInPieces(shape, pattern, file, kWriterPiece));
    add(Row::WriteSamples, WriteInPieces(shape, pattern, file, shape.sampleSize));
    stream(Row::FileWriter, Sink::FileWriter, 0);
    stream(Row::VXDump, Sink::VXDump, 0);
    stream(Row::FileWriterPerSample, Sink::FileWriter, 0, Buffers::PerSample);
    stream(Row::VXDumpPerSample, Sink::VXDump, 0, Buffers::PerSample);
    // Taking the slower of the two lets both sinks be paced alike. If either failed, its rate is 0
    // and so is the minimum.
    const double slower =
        std::min(table.Rate(Row::FileWriter, repetition), table.Rate(Row::VXDump, repetition));
    if (slower > 0) {
        // Rates are in MB/s and the pace in bytes per second: 800 MB/s as the slower rate gives
        // 400000000.
        const double pace = slower * 1e6 / 2;
        stream(Row::FileWriterPaced, Sink::FileWriter, pace);
        stream(Row::VXDumpPaced, Sink::VXDump, pace);
    } else {
        // The paced rows are still stored, as failures, so that the table names the reason and the
        // program's exit code shows it.
        RowResult unpaced;
        unpaced.failure = "no rate to pace at: a sink failed its unpaced run";
        add(Row::FileWriterPaced, unpaced);
        add(Row::VXDumpPaced, unpaced);
    }
}

// One process per graph and sample size; false when a probe failed.
bool MeasureMemory(const BenchOptions& options) {
    // The order is relied on further down, where figures[0] is taken as the null renderer and
    // figures[2] as VXDump.
    const struct {
        const char* label;
        Sink sink;
    } graphs[] = {{"source -> null renderer", Sink::NullRenderer},
                  {"source -> file writer", Sink::FileWriter},
                  {"source -> VXDump", Sink::VXDump}};
    // Indexed by graph, then by sample size in the order of options.sampleSizes.
    std::vector<std::vector<MemoryFigures>> figures;
    for (const auto& graph : graphs) {
        figures.emplace_back();
        for (long size : options.sampleSizes) {
            // Progress goes to standard error, so standard output holds just the tables when it is
            // redirected.
            std::fprintf(stderr, "memory: %s, %s samples\n", graph.label, SizeText(size).c_str());
            figures.back().push_back(ProbeMemory(options, graph.sink, size));
        }
    }
    std::printf("Peak working set in MiB, one process per graph, %lld MiB streamed on tmpfs\n",
                options.mebibytes);
    std::printf("%-32s", "graph");
    for (long size : options.sampleSizes) {
        std::printf(" %10s", SizeText(size).c_str());
    }
    bool ok = true;
    for (size_t g = 0; g < std::size(graphs); ++g) {
        std::printf("\n%-32s", graphs[g].label);
        for (const MemoryFigures& figure : figures[g]) {
            // One failed probe makes the result false, but the loop goes on so that the other
            // figures are still printed.
            ok = ok && figure.failure.empty();
            if (figure.failure.empty()) {
                std::printf(" %10.2f", figure.peakMiB);
            } else {
                std::printf(" %10s", "failed");
            }
        }
    }
    std::printf("\n%-32s", "VXDump over null renderer");
    for (size_t s = 0; s < options.sampleSizes.size(); ++s) {
        // The null renderer's graph stands for the cost of the process, the source and the graph,
        // so the difference is VXDump's share. A peak of 14.25 MiB over 11.75 MiB prints as +2.50.
        std::printf(" %+10.2f", figures[2][s].peakMiB - figures[0][s].peakMiB);
    }
    std::printf("\n%-32s", "VXDump.ax allocations (samples)");
    // Allocations are shown beside the number of samples, so that a count which grows with the
    // samples stands out from a fixed one.
    for (const MemoryFigures& figure : figures[2]) {
        const std::string text =
            std::to_string(figure.moduleAllocations) + " (" + std::to_string(figure.samples) + ")";
        std::printf(" %10s", text.c_str());
    }
    std::printf("\n");
    for (size_t g = 0; g < std::size(graphs); ++g) {
        for (size_t s = 0; s < options.sampleSizes.size(); ++s) {
            if (!figures[g][s].failure.empty()) {
                std::printf("  FAILED %s, %s samples: %s\n", graphs[g].label,
                            SizeText(options.sampleSizes[s]).c_str(),
                            figures[g][s].failure.c_str());
            }
        }
    }
    return ok;
}

} // namespace

// Picks one of the program's modes and turns its outcome into an exit code: 2 for a bad command
// line, 1 for a failure in set-up or in a run of the tables, 0 for success. The default mode
// prints the tables of both folders and then the memory figures.
int wmain(int argc, wchar_t** argv) {
    BenchOptions options;
    std::string error;
    if (!ParseBenchOptions(argc - 1, argv + 1, options, error)) {
        std::fprintf(stderr, "vxdump-bench: %s\n%s", error.c_str(), kBenchUsage);
        return 2;
    }
    if (options.help) {
        std::printf("%s", kBenchUsage);
        return 0;
    }
    // Declared before the module, so it is destroyed after it on every return below.
    ComScope com;
    if (FAILED(com.Result())) {
        std::fprintf(stderr, "vxdump-bench: COM cannot be initialised\n");
        return 1;
    }
    // A probe leaves before the load below, which therefore adds nothing to the memory of the
    // process being measured.
    if (options.memoryProbe) {
        return RunMemoryProbe(options);
    }
    VXDumpModule module;
    const HRESULT loaded = module.Load(options.modulePath);
    if (FAILED(loaded)) {
        std::fprintf(stderr, "vxdump-bench: cannot load %ls: 0x%08lX\n", options.modulePath.c_str(),
                     static_cast<unsigned long>(loaded));
        return 1;
    }
    // Tested before the graph counts, so this mode wins if both are set.
    if (options.releaseBuffers > 0) {
        return RunReleaseTiming(options, module);
    }
    if (!options.graphCounts.empty()) {
        return RunManyGraphs(options, module) ? 0 : 1;
    }
    // The process id keeps two benchmarks running at once from writing to the same file.
    const std::wstring fileName = L"\\vxdump-bench-" + std::to_wstring(GetCurrentProcessId());
    const Folder folders[] = {{"tmpfs", options.tmpfsFolder}, {"disk", options.diskFolder}};
    std::vector<std::unique_ptr<ResultTable>> tables;
    // Tables are made folder by folder and size by size, the order in which the measuring loop
    // counts through them. With three sizes, disk at the second size is table 1 * 3 + 1 = 4.
    for (const Folder& folder : folders) {
        for (long size : options.sampleSizes) {
            tables.push_back(
                std::make_unique<ResultTable>(folder.label, size, options.repetitions));
        }
    }
    std::printf("vxdump-bench: %lld MiB per run, %d interleaved repetitions; figures are medians "
                "over the repetitions\n",
                options.mebibytes, options.repetitions);
    for (const Folder& folder : folders) {
        std::printf("%s: %s\n", folder.label, AsciiText(folder.path).c_str());
    }
    std::printf("\n");
    // The repetition is the outermost loop, so a change in the machine's speed during the run
    // spreads over the tables instead of hitting one of them.
    for (int repetition = 0; repetition < options.repetitions; ++repetition) {
        size_t table = 0;
        for (const Folder& folder : folders) {
            for (long size : options.sampleSizes) {
                // The shift turns MiB into bytes: 256 becomes 268435456, which is 4096 samples of
                // 64 KiB.
                const RunShape shape(size, options.mebibytes << 20);
                const StreamPattern pattern(size);
                ResultTable& results = *tables[table++];
                RunRepetition(results, repetition, shape, pattern, folder.path + fileName, module);
                std::fprintf(stderr,
                             "repetition %d/%d, %s, %s: WriteFile 128 KiB %.0f MB/s, file writer "
                             "%.2f, VXDump %.2f; a GetBuffer each: file writer %.3f, VXDump "
                             "%.3f\n",
                             repetition + 1, options.repetitions, folder.label,
                             SizeText(size).c_str(), results.Rate(Row::WritePieces, repetition),
                             results.Ratio(Row::FileWriter, repetition),
                             results.Ratio(Row::VXDump, repetition),
                             results.Ratio(Row::FileWriterPerSample, repetition),
                             results.Ratio(Row::VXDumpPerSample, repetition));
            }
        }
    }
    bool ok = true;
    for (const auto& table : tables) {
        table->Print(stdout);
        ok = ok && !table->Failed();
    }
    // The call stands first, so memory is measured even when a table has failed; the other way
    // round, && would skip it.
    ok = MeasureMemory(options) && ok;
    return ok ? 0 : 1;
}
