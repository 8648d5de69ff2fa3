#pragma once
// Runs a program as a child process and collects what it prints on standard output.
#include <windows.h>

#include <string>

struct ChildResult {
    bool finished = false; // started, and ended within the time-out
    DWORD exitCode = 0;
    std::string output;
};

// `commandLine` names the program first, quoted when its path has spaces. The child's standard
// error is this process's; a child still running at the time-out is ended.
ChildResult RunChildProcess(std::wstring commandLine, DWORD timeoutMs);
