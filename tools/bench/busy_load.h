#pragma once
// A CPU load of the bench's own: one thread per processor spinning for as long as the object
// lives, as a capture host that also encodes keeps its processors busy. Their CPU time is kept
// apart, so that the rows' CPU figures leave it out.
#include <windows.h>

#include <atomic>
#include <vector>

class BusyLoad {
public:
    // No threads for 0.
    explicit BusyLoad(int threads);
    ~BusyLoad();
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

    // The span whose CPU time counts: from Measure until Stop, each thread reading its own
    // clock when it sees either. Stop gives the CPU seconds the threads used in that span.
    void Measure();
    double Stop();

    static int Processors();

private:
    static DWORD WINAPI Spin(void* load);

    enum Phase { kWarming, kMeasuring, kStopping };
    std::atomic<int> phase{kWarming};
    std::atomic<LONGLONG> spentNanoseconds{0};
    std::vector<HANDLE> threads;
};
