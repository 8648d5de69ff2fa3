/*
 * Keeps processors busy with spinning threads and accounts for the CPU time they use. The threads
 * start in the constructor and poll one shared phase, which Measure and Stop move forward; on
 * leaving the measured phase each adds its own CPU time to a shared total. Stop joins them before
 * it reads that total.
 */
#include "tools/bench/busy_load.h"

#include "tools/bench/process_clock.h"

namespace {

constexpr SIZE_T kSpinStack = 64 * 1024;

} // namespace

BusyLoad::BusyLoad(int count) {
    for (int i = 0; i < count; ++i) {
        if (const HANDLE thread = CreateThread(nullptr, kSpinStack, Spin, this,
                                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)) {
            threads.push_back(thread);
        }
    }
}

BusyLoad::~BusyLoad() {
    Stop();
}

void BusyLoad::Measure() {
    phase.store(kMeasuring);
}

double BusyLoad::Stop() {
    // A second call, such as the destructor's after an explicit Stop, finds no threads left and
    // returns the same total.
    phase.store(kStopping);
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    threads.clear();
    return double(spentNanoseconds.load()) * 1e-9;
}

int BusyLoad::Processors() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return int(system.dwNumberOfProcessors);
}

DWORD WINAPI BusyLoad::Spin(void* start) {
    auto& load = *static_cast<BusyLoad*>(start);
    volatile unsigned sink = 0;
    int seen = kWarming;
    double measuredFrom = 0;
    while (seen != kStopping) {
        for (unsigned i = 0; i < 4096; ++i) {
            // The volatile variable keeps the compiler from removing the loop. The phase is looked
            // at once per 4096 rounds, so the threads mostly compute.
            sink = sink * 1664525u + 1013904223u;
        }
        const int now = load.phase.load(std::memory_order_relaxed);
        if (now != seen) {
            // A stop seen straight from the warm-up measured nothing.
            if (now == kMeasuring) {
                measuredFrom = ThreadCpuSeconds();
            } else if (seen == kMeasuring) {
                load.spentNanoseconds.fetch_add(
                    LONGLONG((ThreadCpuSeconds() - measuredFrom) * 1e9));
            }
            seen = now;
        }
    }
    return 0;
}
