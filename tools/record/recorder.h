#pragma once
// One recording: a filter graph of the runtime with the push source feeding VXDump, run until
// the sink reports the end of the stream, then stopped; and the verdict on what it produced.
#include "tools/record/expected_output.h"
#include "tools/record/notice_window.h"
#include "tools/record/record_options.h"
#include "tools/record/verify.h"

#include <cstdint>
#include <string>
#include <vector>

enum RecorderExit {
    exitPassed = 0,
    exitCheckFailed = 1,
    exitBadArgument = 2,
    exitInputUnreadable = 3,
    exitOutputUnopenable = 4,
    exitRuntimeFailure = 5,
    exitInputUnsupported = 6, // read, but of no kind --demux can check
    exitNoParser = 7,         // of a kind the check knows, but no parser of the runtime takes it
    exitRuntimeHung = 8,      // a call into the graph did not return within runtimeCallLimitMs
    exitParserShort = 9,      // VXDump recorded all the parser delivered, less than the file holds
    exitInterrupted = 130,    // as a shell reports a program ended by Ctrl-C
};

struct RecordingRun {
    RecorderExit failureExit = exitPassed; // set when the run could not complete
    std::string failure;
    std::string outputNote; // after a failure: what became of the output file

    std::uint64_t totalBytes = 0; // the input's size
    std::uint64_t offered = 0;    // payload bytes handed to the sink
    std::uint64_t samples = 0;
    LONGLONG bytesWritten = 0; // the module's GetBytesWritten
    HRESULT closeFile = S_OK;  // what its CloseFile answered
    HRESULT errorAbort = S_OK; // what the graph's first EC_ERRORABORT carried
    double seconds = 0;        // from Run until the stop completed
    bool interrupted = false;  // Ctrl-C or a closing console stopped the stream
    // A call into the graph never returned and still runs on the graph's objects: the process
    // must end without releasing them.
    bool abandoned = false;
    bool outputExisted = false; // before the run
    std::string streamKind;     // with --demux: what the parser's stream carries
    std::string parserName, pinName, passedOver;
    std::vector<std::string> graphEvents;
    std::vector<Notice> notices;
    PriorContent prior;
    std::vector<BYTE> trailer; // what the recorder wrote after VXDump's bytes: a WAV pad byte

    std::vector<CallbackCall> calls;
    std::uint64_t callbackBytes = 0;
    int endOfStreamCalls = 0;
};

// Records with `options`, showing the progress bar on stderr. `options.output` should be a
// full path: the module and the check resolve it on their own.
RecordingRun Record(const RecordOptions& options);

// Checks the recording, prints the summary on stdout and returns the exit code.
RecorderExit Report(const RecordOptions& options, const RecordingRun& run);
