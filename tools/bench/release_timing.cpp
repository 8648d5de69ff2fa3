#include "tools/bench/release_timing.h"

#include "tools/bench/stopwatch.h"

#include <dshow.h>
#include <wrl/client.h>

#include <cstdio>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

constexpr long kBufferBytes = 16;
constexpr double kTargetSeconds = 1.0; // for all the returns together

int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "vxdump-bench: %s failed: 0x%08lX\n", what,
                 static_cast<unsigned long>(hr));
    return 1;
}

} // namespace

int RunReleaseTiming(const BenchOptions& options, const VXDumpModule& module) {
    const long count = long(options.releaseBuffers);
    ComPtr<IBaseFilter> filter;
    ComPtr<IPin> pin;
    ComPtr<IMemInputPin> input;
    ComPtr<IMemAllocator> allocator;
    HRESULT hr = module.CreateFilter(&filter);
    if (FAILED(hr) || FAILED(hr = filter->FindPin(L"Input", &pin)) || FAILED(hr = pin.As(&input)) ||
        FAILED(hr = input->GetAllocator(&allocator))) {
        return Fail("asking VXDump's pin for its allocator", hr);
    }
    ALLOCATOR_PROPERTIES request{count, kBufferBytes, 1, 0}, actual{};
    if (FAILED(hr = allocator->SetProperties(&request, &actual)) ||
        FAILED(hr = allocator->Commit())) {
        return Fail("committing the allocator", hr);
    }
    std::vector<IMediaSample*> samples(size_t(count), nullptr);
    const LONGLONG started = Ticks();
    for (IMediaSample*& sample : samples) {
        if (FAILED(hr = allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT))) {
            return Fail("GetBuffer", hr);
        }
    }
    const LONGLONG taken = Ticks();
    // In the order they were taken: the first one out is the last the allocator made.
    for (IMediaSample* sample : samples) {
        sample->Release();
    }
    const LONGLONG released = Ticks();
    allocator->Decommit();

    const double takeSeconds = Seconds(taken - started);
    const double releaseSeconds = Seconds(released - taken);
    std::printf("%ld buffers of %ld bytes from VXDump's pin allocator\n", count, kBufferBytes);
    std::printf("taking all of them   %10.1f ms  %8.1f ns each\n", takeSeconds * 1e3,
                takeSeconds * 1e9 / double(count));
    std::printf(
        "releasing all        %10.1f ms  %8.1f ns each  (target: all in under %.0f s: %s)\n",
        releaseSeconds * 1e3, releaseSeconds * 1e9 / double(count), kTargetSeconds,
        releaseSeconds < kTargetSeconds ? "met" : "missed");
    return 0;
}
