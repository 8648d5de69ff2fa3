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

// Runs the recorder with --demux on the test file `input` into `output`, the options after,
// and expects it to finish with the check passed.
void ExpectDemuxPasses(const char* input, const std::vector<std::wstring>& options,
                       const std::wstring& output, const std::wstring& folder);
