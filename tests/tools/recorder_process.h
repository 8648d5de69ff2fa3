#pragma once
// The recorder run as a person runs it: its own process, started by the test, with its output
// and exit code collected.
#include "tests/support/build_path.h"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

struct RecorderResult {
    bool finished = false; // within the time-out
    DWORD exitCode = 0;
    std::string out, err;
};

// A file that the build made for the recorder's tests.
std::wstring RecorderMedia(const char* name);

// Runs vxdump-record with `arguments` in `folder` and waits up to two minutes for it. The
// recorder starts in a process group of its own; `whileRunning`, when given, is called with its
// process once it has started.
RecorderResult
RunRecorder(const std::vector<std::wstring>& arguments, const std::wstring& folder,
            const std::function<void(const PROCESS_INFORMATION&)>& whileRunning = {});

// Sends SIGINT to the recorder whose command line holds `marker` (a file name given to it), which
// the runtime hands to its console handler as Ctrl-C: a console event would need a console of the
// kind a test run here does not have. False when no such process is found.
bool SendInterrupt(const std::wstring& marker);

// What a paced recording has written once it is well under way.
constexpr std::uint64_t recorderWritingBytes = 256 << 10;
// Waits until the recorder has written recorderWritingBytes to `output` (or 30 s passed, or it
// ended), then interrupts it; a recorder that cannot be interrupted fails the test and is ended.
void InterruptOnceWriting(const std::wstring& output, const PROCESS_INFORMATION& process);

// Runs the recorder with --demux on the test file `input` into `output`, the options after,
// and expects it to finish with the check passed.
void ExpectDemuxPasses(const char* input, const std::vector<std::wstring>& options,
                       const std::wstring& output, const std::wstring& folder);
