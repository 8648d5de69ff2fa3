#include "memory_bound.h"

#include <psapi.h>

#include <cstdio>
#include <cstdlib>

namespace {
// Between two looks a runaway loop adds at most what it can touch in this time, some hundred MB.
constexpr DWORD kLookEveryMs = 5;
} // namespace

MemoryBound::MemoryBound(SIZE_T limitBytes, std::string (*running)())
    : limitBytes(limitBytes), running(running), quit(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      thread(CreateThread(nullptr, 0, Watch, this, 0, nullptr)) {}

MemoryBound::~MemoryBound() {
    SetEvent(quit);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(quit);
}

SIZE_T MemoryBound::DefaultLimitBytes() {
    const char* value = getenv("VXDUMP_TEST_MEMORY_MB");
    return static_cast<SIZE_T>(value ? strtoul(value, nullptr, 10) : 2048) << 20;
}

DWORD WINAPI MemoryBound::Watch(void* param) {
    auto* self = static_cast<MemoryBound*>(param);
    while (WaitForSingleObject(self->quit, kLookEveryMs) == WAIT_TIMEOUT) {
        PROCESS_MEMORY_COUNTERS used{};
        if (!GetProcessMemoryInfo(GetCurrentProcess(), &used, sizeof used)) {
            continue;
        }
        const SIZE_T resident = used.WorkingSetSize;
        if (resident > self->limitBytes) {
            fprintf(stderr,
                    "\nMEMORY: %s uses %llu MB, over the bound of %llu MB: failing the test\n",
                    self->running().c_str(), static_cast<unsigned long long>(resident >> 20),
                    static_cast<unsigned long long>(self->limitBytes >> 20));
            fflush(stderr);
            fflush(stdout);
            TerminateProcess(GetCurrentProcess(), 97);
        }
    }
    return 0;
}
