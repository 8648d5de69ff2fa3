#pragma once
// The recorder run as a person runs it: its own process, started by the test, with its output
// and exit code collected.
#include "tests/support/build_path.h"

#include <windows.h>

#include <string>
#include <vector>

struct RecorderResult {
    bool finished = false; // within the time-out
    DWORD exitCode = 0;
    std::string out, err;
};

// Runs vxdump-record with `arguments` in `folder` and waits up to two minutes for it.
RecorderResult RunRecorder(const std::vector<std::wstring>& arguments, const std::wstring& folder);
