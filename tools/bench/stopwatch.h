#pragma once
// The performance counter: the one clock of the benchmark.
#include <windows.h>

inline LONGLONG Ticks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

inline LONGLONG TicksPerSecond() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

inline double Seconds(LONGLONG ticks) {
    return double(ticks) / double(TicksPerSecond());
}
