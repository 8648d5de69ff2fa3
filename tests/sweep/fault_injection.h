#pragma once
// Failure injection into a loaded module through its import table. Every fallible function the
// module imports is pointed at a stand-in that counts the module's calls to it and, when told,
// makes exactly one of them fail as the system does when it runs out of something (memory, a
// thread, disk space, access). The stand-ins also keep account of the memory blocks the module
// takes and gives back, so that a run can be checked for blocks it left behind.
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

// A function the module imports that can fail on a healthy system, and how it fails.
struct FallibleImport {
    const char* name;
    const char* failure; // what the stand-in answers, for the sweep's report
    void* standIn;
    void** original; // where the stand-in finds the function it stands in for
};
const std::vector<FallibleImport>& FallibleImports();
// Functions that fail only for a caller's error (a handle it does not own, a lock it does not
// hold), or whose failure has no consequence (diagnostic output), or that run only when the
// process ends: none of them is made to fail.
const std::vector<const char*>& InfallibleImports();

class FaultInjection {
public:
    explicit FaultInjection(HMODULE module); // installs the stand-ins
    ~FaultInjection();                       // restores the module's import table
    FaultInjection(const FaultInjection&) = delete;
    FaultInjection& operator=(const FaultInjection&) = delete;

    // The module's imports that neither list names.
    const std::vector<std::string>& Unlisted() const { return unlisted; }
    // The fallible functions this module imports (indexes into FallibleImports()).
    const std::vector<size_t>& Installed() const { return installed; }

    // From now on, count every call and let all of them through.
    static void CountOnly();
    // From now on, count every call and fail the `call`-th one (from 1) to the function.
    static void FailCall(size_t function, unsigned call);
    // Lets every further call through, keeping the counts and the account of blocks.
    static void EndFailure();
    static unsigned Calls(size_t function);
    // Whether the call chosen by FailCall was made (and failed).
    static bool Injected();
    // The memory blocks the module took through malloc, calloc, realloc, _strdup and VirtualAlloc
    // since the last CountOnly or FailCall and has not given back.
    static size_t BlocksHeld();
    // The handles, registry keys, windows, device contexts and fonts the module made since then
    // and has not closed.
    static size_t HandlesHeld();
    // Allocations made from inside the `length` bytes of code at `function` are neither counted
    // nor failed: where the runtime ignores the failure the module answers.
    static void SpareAllocationsIn(const void* function, size_t length);

private:
    std::vector<std::string> unlisted;
    std::vector<size_t> installed;
    std::vector<std::pair<void**, void*>> patched; // entry and the function it held
};
