#pragma once
// What every row of the benchmark is given and what it reports.
#include "tools/bench/call_times.h"
#include "tools/bench/stream_pattern.h"

#include <windows.h>

#include <string>

// One run: whole samples of one size, about totalBytes in all.
struct RunShape {
    long sampleSize = 0;
    LONGLONG samples = 0;

    RunShape(long sampleSize, LONGLONG totalBytes)
        : sampleSize(sampleSize), samples(totalBytes / sampleSize) {}
    LONGLONG Bytes() const { return samples * sampleSize; }
};

struct RowResult {
    double seconds = 0;        // from the first byte offered until the last one is in the file
    double flushedSeconds = 0; // the same until the file is also flushed to its device
    bool timedCalls = false;   // whether `calls` was measured
    CallSummary calls;         // each Receive, or each write of the row
    std::string failure;       // empty when the run worked and its file equals the stream
};

// "4 KiB", "1 MiB": a size as the tables name it.
std::string SizeText(long bytes);

// Checks a row's output file against the stream unless the row failed already, then removes it,
// so that the next row starts from nothing.
void CheckOutput(RowResult& result, const StreamPattern& pattern, const std::wstring& path,
                 LONGLONG bytes);
