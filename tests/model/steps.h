#pragma once
// The host and graph operations that the random driver plays, each one small enough to print, so
// that a failing sequence can be read and replayed from its seed.
#include <windows.h>
#include <strmif.h>

#include <random>
#include <string>
#include <vector>

// Where a file name points; the driver turns it into a real path in the scratch folder.
enum class NameChoice { None, FileA, FileB, MissingFolder, Folder, Longest, TooLong };

struct SampleShape {
    int length = 0;
    BYTE seed = 0;               // the payload's byte pattern
    bool sequenceHeader = false; // starts with 00 00 01 B3 (when at least 4 bytes long)
    bool hasStart = false, hasStop = false;
    REFERENCE_TIME start = 0, stop = 0;
    bool sync = false;
    bool pointerFails = false; // only a fake sample can do this
};

std::vector<BYTE> SampleBytes(const SampleShape& shape);

enum class Op {
    SetFileName,      // name
    SetOpenMode,      // value
    SetSizeLimit,     // window, value = message, limit
    SetErrorWindow,   // window, value = id
    SetFailureWindow, // window, value = message
    SetCallback,      // kind, window = installed, value = context
    SetFramed,        // value
    SetEndCodes,      // value
    SetAnswer,        // value: what every callback returns from now on
    GetBytesWritten,
    GetCurFile,
    GraphPause,
    GraphRun,
    GraphStop,
    DirectRun, // the graph's own IMediaFilter::Run, which pauses no filter first
    Sample,
    NewSegment,
    EndOfStream,
    AppendData, // value = count (negative too), window = null pointer
    CloseFile,
    Recreate, // stop the graph, release everything, make a new filter and graph
};

struct Step {
    Op op = Op::GetBytesWritten;
    NameChoice name = NameChoice::None;
    int kind = 0;
    bool window = false;
    LONG value = 0;
    LONGLONG limit = 0;
    SampleShape sample;

    std::string Describe() const;
};

// What the generator needs to know of the object to keep a step's outcome free of timing: while a
// writer thread runs, the file and the counters lag behind, and settings it reads must hold still.
struct StepContext {
    bool writerRunning = false;
    bool sizeLimitSet = false;
    bool graphStopped = true;
};

Step RandomStep(std::mt19937_64& random, const StepContext& context);
