#pragma once
#include <windows.h>

#include <string>

// Turns a runaway allocation into a failed test: if the test program's resident memory passes
// the bound, the process reports the case that was running and ends with exit
// code 97, so that a fault which makes a case allocate without end fails that case instead of
// taking the machine.
class MemoryBound {
public:
    // `running` names the case for the report; it is read when the bound is passed.
    MemoryBound(SIZE_T limitBytes, std::string (*running)());
    ~MemoryBound();
    MemoryBound(const MemoryBound&) = delete;
    MemoryBound& operator=(const MemoryBound&) = delete;

    // The bound for one test program: VXDUMP_TEST_MEMORY_MB megabytes, or 2 GB.
    static SIZE_T DefaultLimitBytes();

private:
    static DWORD WINAPI Watch(void* self);

    SIZE_T limitBytes;
    std::string (*running)();
    HANDLE quit;
    HANDLE thread;
};
