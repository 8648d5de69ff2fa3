/*
 * Measures many recordings at once: N raw writers or N filter graphs start together, and their
 * joint rate, CPU time and committed memory are compared. RunManyGraphs lays out one Case per
 * folder, sample size, graph count and load, then calls RunMany for the kinds in turn, repetition
 * by repetition. RunMany builds the graphs, holds a thread per participant at a closed gate, opens
 * it, and reads memory when the first participant finishes and CPU time when the last one does.
 * PrintCases makes medians of the stored results at the end.
 */
#include "tools/bench/many_graphs.h"

#include "tools/bench/baseline_rows.h"
#include "tools/bench/bench_table.h"
#include "tools/bench/busy_load.h"
#include "tools/bench/committed_memory.h"
#include "tools/bench/process_clock.h"
#include "tools/bench/sink_rows.h"
#include "tools/bench/stopwatch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr long kWriterPiece = 131072;
// The threads that play the graphs call into the graph only; the host's threads need no more.
constexpr SIZE_T kPlayerStack = 256 * 1024;

// The values index Case::results and appear as numbers in the failure lines, so their order and
// kKindCount belong together.
enum class Kind { RawWriters, FileWriter, VXDump, NullRenderer };
constexpr Kind kKinds[] = {Kind::RawWriters, Kind::FileWriter, Kind::VXDump, Kind::NullRenderer};
constexpr int kKindCount = 4;

// Meant for the kinds that use a graph; RunMany does not call it for raw writers, which would come
// out as the null renderer.
Sink SinkOf(Kind kind) {
    return kind == Kind::FileWriter ? Sink::FileWriter
           : kind == Kind::VXDump   ? Sink::VXDump
                                    : Sink::NullRenderer;
}

struct ManyResult {
    // Stays false for a combination that is skipped, which keeps it out of the failure lines.
    bool ran = false;
    double seconds = 0;                      // from the start until the last file is flushed
    LONGLONG bytes = 0;                      // in all files
    double slowest = 0;                      // the slowest participant's rate over the mean rate
    double cpuSeconds = 0;                   // the process's, the busy load's left out
    double builtMiB = -1, recordingMiB = -1; // committed per graph, -1 when not measured
    std::string failure;

    // Decimal MB/s of all participants together, and 0 for a run that failed or was skipped. The
    // other figures use that 0 to recognise such a run.
    double Rate() const {
        return ran && failure.empty() && seconds > 0 ? bytes / seconds / 1e6 : 0;
    }
    double CpuMsPerGiB() const {
        // 1.5 CPU seconds for 2 GiB give 750 ms per GiB. Dividing by the data makes runs with
        // different graph counts comparable.
        return Rate() > 0 ? cpuSeconds * 1000 / (double(bytes) / 1073741824.0) : 0;
    }
};

// One writer or graph of a run and what it did.
struct Participant {
    std::unique_ptr<StagedGraph> graph; // none for a raw writer
    std::wstring path;
    RowResult result;
    LONGLONG finished = 0;
};

// What one thread is handed. The pointers lead to locals of RunMany, which stay valid because
// RunMany waits for its threads before it returns.
struct Start {
    const RunShape* shape;
    const StreamPattern* pattern;
    Participant* participant;
    HANDLE gate;
    LONGLONG* gateTicks;
    std::atomic<int>* left;
    HANDLE firstDone, allDone;
};

DWORD WINAPI Participate(void* start) {
    Start& s = *static_cast<Start*>(start);
    // The gate also orders the memory accesses: gateTicks is written before the event is set, so
    // reading it after this wait gives the final value.
    WaitForSingleObject(s.gate, INFINITE);
    Participant& p = *s.participant;
    if (p.graph) {
        p.graph->Play(*s.gateTicks);
        p.result = p.graph->Result();
    } else {
        p.result = WritePiecesUnchecked(*s.shape, *s.pattern, p.path, kWriterPiece);
    }
    // Taken before either event is signalled, so waking the waiting thread is not charged to this
    // participant.
    p.finished = Ticks();
    // A manual-reset event stays set, so the signals of later participants change nothing.
    SetEvent(s.firstDone);
    // fetch_sub returns the value from before the subtraction. With 4 participants the calls
    // return 4, 3, 2 and 1, and the thread that gets 1 is the last.
    if (s.left->fetch_sub(1) == 1) {
        SetEvent(s.allDone);
    }
    return 0;
}

double MiBPerGraph(SIZE_T now, SIZE_T before, int graphs) {
    // Both sizes become double before the subtraction, because an unsigned difference would wrap
    // if memory had shrunk. 24 MiB more over 8 graphs gives 3.
    return (double(now) - double(before)) / 1048576.0 / graphs;
}

ManyResult RunMany(Kind kind, int count, bool busy, const RunShape& shape,
                   const StreamPattern& pattern, const std::wstring& folder,
                   const VXDumpModule& module) {
    ManyResult result;
    result.ran = true;
    // Taken before the participants and graphs exist, so that what they commit shows up in the
    // later readings.
    const SIZE_T baseline = CommittedPrivateBytes();
    // Sized once and never resized, since the threads keep pointers to the elements; the same goes
    // for the list of starts below.
    std::vector<Participant> participants(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Participant& p = participants[size_t(i)];
        // The process id and the index give each participant a file of its own.
        p.path = folder + L"\\vxdump-bench-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(i);
        if (kind != Kind::RawWriters) {
            // No table of this mode shows call times, so its graphs are not charged for them.
            p.graph = std::make_unique<StagedGraph>(shape, pattern, SinkOf(kind), module, p.path, 0,
                                                    Buffers::Reused, CallTiming::Untimed);
            // Graphs are built one after the other on this thread, before the clock starts. The
            // first failure is the one reported.
            if (!p.graph->Build() && result.failure.empty()) {
                result.failure =
                    "building graph " + std::to_string(i) + ": " + p.graph->Result().failure;
            }
        }
    }
    if (kind != Kind::RawWriters) {
        // Read before the player threads are made, so their stacks are not in the built figure.
        result.builtMiB = MiBPerGraph(CommittedPrivateBytes(), baseline, count);
    }
    // Manual reset, so that one SetEvent releases all the waiting threads; an auto-reset event
    // would let a single one through.
    const HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE firstDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE allDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    LONGLONG gateTicks = 0;
    // Starts at the full count and is corrected for threads that cannot be made. The gate is still
    // closed at that point, so no participant can reach the end of the count too early.
    std::atomic<int> left{count};
    std::vector<Start> starts(static_cast<size_t>(count));
    std::vector<HANDLE> threads;
    for (int i = 0; i < count; ++i) {
        starts[size_t(i)] =
            Start{&shape,    &pattern, &participants[size_t(i)], gate, &gateTicks, &left,
                  firstDone, allDone};
        // With this flag the size is the stack's reservation and not its initial commit, which
        // keeps the stacks from swelling the committed memory measured later.
        const HANDLE thread = CreateThread(nullptr, kPlayerStack, Participate, &starts[size_t(i)],
                                           STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (!thread) {
            result.failure = "cannot make thread " + std::to_string(i);
            left.fetch_sub(1);
            continue;
        }
        threads.push_back(thread);
    }
    if (left.load() == 0) {
        SetEvent(allDone);
    }
    double busyCpu = 0;
    {
        // The load's own threads are left out of the memory, as its CPU is left out of the CPU.
        const SIZE_T beforeLoad = CommittedPrivateBytes();
        // For a quiet run the count is 0 and the object makes no threads.
        BusyLoad load(busy ? BusyLoad::Processors() : 0);
        const SIZE_T loadCommits = CommittedPrivateBytes() - beforeLoad;
        // The load's CPU span opens just before the process's own reading, so the two cover nearly
        // the same time and can be subtracted.
        load.Measure();
        const double cpuBefore = ProcessCpuSeconds();
        // The common start time must be stored before the gate opens, as the participants read it
        // straight afterwards.
        gateTicks = Ticks();
        SetEvent(gate);
        // The first finisher marks a moment when the graphs have recorded but none has been
        // released yet, so their buffers are still counted.
        WaitForSingleObject(firstDone, INFINITE);
        if (kind != Kind::RawWriters) {
            result.recordingMiB =
                MiBPerGraph(CommittedPrivateBytes() - loadCommits, baseline, count);
        }
        WaitForSingleObject(allDone, INFINITE);
        const LONGLONG end = Ticks();
        // Read before the load is stopped, so the wait for its threads to end adds nothing to the
        // process's figure.
        result.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
        busyCpu = load.Stop();
        result.seconds = Seconds(end - gateTicks);
    }
    // With 10 s for the process and 7 s for the load, 3 s are left for the recordings.
    result.cpuSeconds -= busyCpu;
    // A participant signals before it returns, so the last event does not prove that its thread
    // has ended. The handles and the start records may go only after these waits.
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    CloseHandle(gate);
    CloseHandle(firstDone);
    CloseHandle(allDone);

    double rateSum = 0, slowestRate = 0;
    for (size_t i = 0; i < participants.size(); ++i) {
        Participant& p = participants[i];
        // The graph is released before its file is compared and removed.
        if (p.graph) {
            p.graph->Release();
        }
        // The null renderer leaves no file to compare.
        if (kind != Kind::NullRenderer) {
            CheckOutput(p.result, pattern, p.path, shape.Bytes());
        }
        if (!p.result.failure.empty() && result.failure.empty()) {
            result.failure = "participant " + std::to_string(i) + ": " + p.result.failure;
        }
        const double seconds = Seconds(p.finished - gateTicks);
        // A participant whose thread was never made has a finish time of 0, which makes the span
        // negative and its rate 0.
        const double rate = seconds > 0 ? double(shape.Bytes()) / seconds : 0;
        rateSum += rate;
        slowestRate = i == 0 ? rate : std::min(slowestRate, rate);
        result.bytes += shape.Bytes();
    }
    // Shows how evenly the participants were served. Rates of 100, 120 and 140 have a mean of 120,
    // so the slowest stands at 0.83; 1 would mean that all were equally fast.
    result.slowest = rateSum > 0 ? slowestRate / (rateSum / count) : 0;
    return result;
}

// Every repetition of every kind for one folder, sample size, graph count and load.
struct Case {
    std::string folder;
    std::wstring path;
    long sampleSize;
    int graphs;
    bool busy;
    // One list per kind, which RunManyGraphs sizes to the number of repetitions before anything is
    // stored.
    std::vector<ManyResult> results[kKindCount];

    const ManyResult& At(Kind kind, int repetition) const {
        return results[int(kind)][size_t(repetition)];
    }
    double Ratio(Kind kind, int repetition) const {
        const double raw = At(Kind::RawWriters, repetition).Rate();
        // Compares joint rates within one repetition, so that both sides saw similar conditions; 0
        // when the raw writers have no rate.
        return raw > 0 ? At(kind, repetition).Rate() / raw : 0;
    }
    double CpuRatio(Kind kind, int repetition) const {
        const double raw = At(Kind::RawWriters, repetition).CpuMsPerGiB();
        // Above 1 means more CPU per byte than the raw writers: 300 against 200 ms per GiB gives
        // 1.5.
        return raw > 0 && At(kind, repetition).Rate() > 0 ? At(kind, repetition).CpuMsPerGiB() / raw
                                                          : 0;
    }
};

// The median over the repetitions that worked, and their range.
struct Spread {
    double median = 0, low = 0, high = 0;
    bool any = false;
};

// Calls value with each repetition's index and keeps the figures of repetitions in which this kind
// has a rate. With none left, any stays false and the printing functions show a word or a dash.
template <typename Value> Spread SpreadOf(const Case& c, Kind kind, int repetitions, Value value) {
    std::vector<double> values;
    for (int i = 0; i < repetitions; ++i) {
        // A figure that needs a row which did not run is NaN. Taken once: on the 32-bit side two
        // evaluations of the same figure may differ in their x87 precision and never compare equal.
        const double figure = value(i);
        if (c.At(kind, i).Rate() > 0 && !std::isnan(figure)) {
            values.push_back(figure);
        }
    }
    Spread spread;
    if (!values.empty()) {
        spread.any = true;
        spread.median = Median(values);
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        spread.low = *low;
        spread.high = *high;
    }
    return spread;
}

std::string Ranged(const Spread& s) {
    char text[48];
    if (!s.any) {
        return "failed";
    }
    std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", s.median, s.low, s.high);
    return text;
}

// The format must take exactly one double, since the median is the sole argument.
std::string Plain(const Spread& s, const char* format) {
    char text[32];
    if (!s.any) {
        return "-";
    }
    std::snprintf(text, sizeof text, format, s.median);
    return text;
}

void PrintCases(const std::vector<Case>& cases, int repetitions, LONGLONG mibPerGraph) {
    std::string heading;
    for (const Case& c : cases) {
        // A heading is printed when the title changes, which relies on cases of the same folder
        // and sample size standing next to each other.
        const std::string title = c.folder + ", " + SizeText(c.sampleSize) + " samples";
        if (title != heading) {
            heading = title;
            std::printf("\n%s, %lld MiB per graph; ratios to N raw writers of the same repetition; "
                        "CPU from %s\n",
                        title.c_str(), mibPerGraph, CpuClockName());
            std::printf("%4s %5s %8s %18s %18s %13s | %20s %11s | %17s\n", "", "", "",
                        "VXDump ratio", "file writer ratio", "slowest/mean", "process CPU ms/GiB",
                        "CPU / raw's", "MiB committed/graph");
            // The widths match the group titles above: 13 is 6 + 1 + 6, 20 is three columns of 6
            // with two spaces, and 17 is three of 5 with two.
            std::printf("%4s %5s %8s %18s %18s %6s %6s | %6s %6s %6s %5s %5s | %5s %5s %5s\n", "N",
                        "load", "raw MB/s", "median (min-max)", "median (min-max)", "VXDump",
                        "writer", "raw", "VXDump", "writer", "VXD", "wri", "VXD", "wri", "VX-nb");
        }
        auto value = [&](Kind kind, auto get) { return SpreadOf(c, kind, repetitions, get); };
        // Serves figures that are computed by a method of ManyResult; the next helper does the
        // same for plain fields.
        auto figure = [&](Kind kind, double (ManyResult::*get)() const) {
            return value(kind, [&](int i) { return (c.At(kind, i).*get)(); });
        };
        auto field = [&](Kind kind, double ManyResult::*get) {
            return value(kind, [&](int i) { return c.At(kind, i).*get; });
        };
        // VXDump's graphs over the null renderer's of the same repetition, built and not yet run:
        // what the filter itself commits before its first file run.
        const Spread builtOverNull = value(Kind::VXDump, [&](int i) {
            // The null renderer is not run under load, so in busy lines this gives NaN, which
            // SpreadOf drops, and the column shows a dash.
            return c.At(Kind::NullRenderer, i).Rate() > 0
                       ? c.At(Kind::VXDump, i).builtMiB - c.At(Kind::NullRenderer, i).builtMiB
                       : std::nan("");
        });
        // The order is that of the columns, and the format below uses the entries by position, 0
        // to 12. A new column needs a change in both places and in the headings.
        const std::string cells[] = {
            Plain(figure(Kind::RawWriters, &ManyResult::Rate), "%.0f"),
            Ranged(value(Kind::VXDump, [&](int i) { return c.Ratio(Kind::VXDump, i); })),
            Ranged(value(Kind::FileWriter, [&](int i) { return c.Ratio(Kind::FileWriter, i); })),
            Plain(field(Kind::VXDump, &ManyResult::slowest), "%.2f"),
            Plain(field(Kind::FileWriter, &ManyResult::slowest), "%.2f"),
            Plain(figure(Kind::RawWriters, &ManyResult::CpuMsPerGiB), "%.0f"),
            Plain(figure(Kind::VXDump, &ManyResult::CpuMsPerGiB), "%.0f"),
            Plain(figure(Kind::FileWriter, &ManyResult::CpuMsPerGiB), "%.0f"),
            Plain(value(Kind::VXDump, [&](int i) { return c.CpuRatio(Kind::VXDump, i); }), "%.2f"),
            Plain(value(Kind::FileWriter, [&](int i) { return c.CpuRatio(Kind::FileWriter, i); }),
                  "%.2f"),
            Plain(field(Kind::VXDump, &ManyResult::recordingMiB), "%.2f"),
            Plain(field(Kind::FileWriter, &ManyResult::recordingMiB), "%.2f"),
            Plain(builtOverNull, "%.2f"),
        };
        std::printf("%4d %5s %8s %18s %18s %6s %6s | %6s %6s %6s %5s %5s | %5s %5s %5s\n", c.graphs,
                    c.busy ? "busy" : "quiet", cells[0].c_str(), cells[1].c_str(), cells[2].c_str(),
                    cells[3].c_str(), cells[4].c_str(), cells[5].c_str(), cells[6].c_str(),
                    cells[7].c_str(), cells[8].c_str(), cells[9].c_str(), cells[10].c_str(),
                    cells[11].c_str(), cells[12].c_str());
    }
    for (const Case& c : cases) {
        for (Kind kind : kKinds) {
            for (int i = 0; i < repetitions; ++i) {
                const ManyResult& r = c.At(kind, i);
                // Skipped combinations have ran false and are passed over, so a busy case prints
                // no line for the null renderer.
                if (r.ran && !r.failure.empty()) {
                    std::printf("  FAILED %s, %s, N %d, %s, kind %d, repetition %d: %s\n",
                                c.folder.c_str(), SizeText(c.sampleSize).c_str(), c.graphs,
                                c.busy ? "busy" : "quiet", int(kind), i + 1, r.failure.c_str());
                }
            }
        }
    }
}

} // namespace

bool RunManyGraphs(const BenchOptions& options, const VXDumpModule& module) {
    const struct {
        const char* label;
        std::wstring path;
    } folders[] = {{"tmpfs", options.tmpfsFolder}, {"disk", options.diskFolder}};
    // Filled completely before the first run. Two folders, one size, three graph counts and both
    // loads make 12 cases.
    std::vector<Case> cases;
    for (const auto& folder : folders) {
        for (long size : options.sampleSizes) {
            for (int graphs : options.graphCounts) {
                for (bool busy : {false, true}) {
                    if ((busy && !options.busyLoad) || (!busy && !options.quietLoad)) {
                        continue;
                    }
                    Case c{folder.label, folder.path, size, graphs, busy, {}};
                    for (auto& results : c.results) {
                        // Every slot exists from the start with ran false, so a combination that
                        // is skipped later can still be read.
                        results.resize(size_t(options.repetitions));
                    }
                    cases.push_back(std::move(c));
                }
            }
        }
    }
    std::printf("vxdump-bench, many graphs: %lld MiB per graph, %d interleaved repetitions, %d "
                "processors; figures are medians over the repetitions\n",
                options.graphMebibytes, options.repetitions, BusyLoad::Processors());
    bool ok = true;
    // All cases are visited once before any is repeated, which spreads slow changes of the machine
    // over them.
    for (int repetition = 0; repetition < options.repetitions; ++repetition) {
        for (Case& c : cases) {
            // 64 MiB per graph are 67108864 bytes, or 1024 samples of 64 KiB for each participant.
            const RunShape shape(c.sampleSize, options.graphMebibytes << 20);
            const StreamPattern pattern(c.sampleSize);
            for (Kind kind : kKinds) {
                // The null renderer's graphs give what the source and the graphs cost without a
                // file sink: on a quiet machine, where that is measured best.
                if (kind == Kind::NullRenderer && c.busy) {
                    continue;
                }
                ManyResult& r = c.results[int(kind)][size_t(repetition)];
                r = RunMany(kind, c.graphs, c.busy, shape, pattern, c.path, module);
                // A failure is remembered for the return value, but the remaining runs still take
                // place.
                ok = ok && r.failure.empty();
            }
            std::fprintf(stderr,
                         "repetition %d/%d, %s, %s, N %d, %s: raw %.0f MB/s, VXDump %.2f, file "
                         "writer %.2f; CPU ms/GiB raw %.0f, VXDump %.0f\n",
                         repetition + 1, options.repetitions, c.folder.c_str(),
                         SizeText(c.sampleSize).c_str(), c.graphs, c.busy ? "busy" : "quiet",
                         c.At(Kind::RawWriters, repetition).Rate(),
                         c.Ratio(Kind::VXDump, repetition), c.Ratio(Kind::FileWriter, repetition),
                         c.At(Kind::RawWriters, repetition).CpuMsPerGiB(),
                         c.At(Kind::VXDump, repetition).CpuMsPerGiB());
        }
    }
    // Printed after the last repetition, because the medians need them all.
    PrintCases(cases, options.repetitions, options.graphMebibytes);
    return ok;
}
