#pragma once
// Durations of single calls, taken into room reserved beforehand so that timing a call allocates
// nothing, and summarised once the run is over.
#include <windows.h>

#include <vector>

struct CallSummary {
    double p50 = 0, p99 = 0, max = 0; // microseconds
};

class CallTimes {
public:
    explicit CallTimes(size_t capacity) : ticks(capacity) {}

    // Calls beyond the reserved room are not kept.
    void Add(LONGLONG duration) {
        if (count < ticks.size()) {
            ticks[count++] = duration;
        }
    }
    size_t Count() const { return count; }

    // Sorts what was kept; all 0 when nothing was.
    CallSummary Summarize();

private:
    std::vector<LONGLONG> ticks;
    size_t count = 0;
};
