#include "tools/bench/call_times.h"

#include "tools/bench/stopwatch.h"

#include <algorithm>
#include <cmath>

CallSummary CallTimes::Summarize() {
    if (count == 0) {
        return {};
    }
    std::sort(ticks.begin(), ticks.begin() + ptrdiff_t(count));
    const double microsecondsPerTick = 1e6 / double(TicksPerSecond());
    // Nearest rank: the smallest duration that at least that share of the calls did not exceed.
    auto rank = [&](double share) {
        const size_t index = size_t(std::ceil(share * double(count)));
        return double(ticks[std::clamp<size_t>(index, 1, count) - 1]) * microsecondsPerTick;
    };
    return {rank(0.50), rank(0.99), double(ticks[count - 1]) * microsecondsPerTick};
}
