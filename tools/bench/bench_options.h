#pragma once
// The benchmark's command line.
#include "tools/bench/sink_rows.h"

#include <string>
#include <vector>

struct BenchOptions {
    LONGLONG mebibytes = 256;      // per run
    int repetitions = 5;           // of every row, interleaved
    std::vector<long> sampleSizes; // bytes; 4 KiB, 64 KiB and 1 MiB unless given
    std::wstring tmpfsFolder = L"Z:\\dev\\shm";
    std::wstring diskFolder;  // the system's temporary folder unless given
    std::wstring modulePath;  // VXDump.ax beside the program unless given
    bool help = false;        // print the usage and do nothing else
    bool memoryProbe = false; // this process is one memory measurement
    LONGLONG releaseBuffers =
        0; // when set, only the allocator's returns of that many buffers are timed
    Sink probeSink = Sink::NullRenderer;
    // When set, the many-graphs mode runs for each of these graph counts instead of the tables
    // of one graph; its default sample size is 64 KiB.
    std::vector<int> graphCounts;
    LONGLONG graphMebibytes = 64; // per graph, in the many-graphs mode
    bool quietLoad = true;        // the many-graphs mode's runs on a quiet machine
    bool busyLoad = true;         // and with one busy thread per processor
};

// Parses the arguments after the program name; false with `error` set for a bad command line.
bool ParseBenchOptions(int argc, wchar_t** argv, BenchOptions& options, std::string& error);

// The arguments that make a child process measure `sink` streaming samples of `sampleSize`.
std::wstring ProbeArguments(const BenchOptions& options, Sink sink, long sampleSize);

// The text for the bench's messages and tables, which are plain ASCII: '?' for anything else.
std::string AsciiText(const std::wstring& text);

extern const char kBenchUsage[];
