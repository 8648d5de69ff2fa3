// The pin's allocator between two threads: a source that takes a buffer per sample and a sink
// that keeps samples for a while, and a decommit that ends a GetBuffer waiting for a buffer.
#include "baseclasses/mem_allocator.h"

#include <gtest/gtest.h>
#include <vfwmsgs.h>
#include <wrl/client.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using Microsoft::WRL::ComPtr;

namespace {

ComPtr<IMemAllocator> CommittedAllocator(long buffers, long size) {
    HRESULT hr = S_OK;
    ComPtr<IMemAllocator> allocator;
    auto* own = new CMemAllocator(TEXT("stress allocator"), nullptr, &hr);
    EXPECT_EQ(own->NonDelegatingQueryInterface(IID_PPV_ARGS(&allocator)), S_OK);
    ALLOCATOR_PROPERTIES request{buffers, size, 8, 0}, actual{};
    EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(allocator->Commit(), S_OK);
    return allocator;
}

// Samples handed from the source's thread to the sink's, which keeps up to `keep` of them.
class Handover {
public:
    void Put(ComPtr<IMediaSample> sample) {
        std::lock_guard guard(lock);
        queue.push_back(std::move(sample));
        ready.notify_one();
    }
    void Close() {
        std::lock_guard guard(lock);
        closed = true;
        ready.notify_one();
    }
    // False once closed and empty.
    bool Take(ComPtr<IMediaSample>& sample) {
        std::unique_lock guard(lock);
        ready.wait(guard, [this] { return closed || !queue.empty(); });
        if (queue.empty()) {
            return false;
        }
        sample = std::move(queue.front());
        queue.pop_front();
        return true;
    }

private:
    std::mutex lock;
    std::condition_variable ready;
    std::deque<ComPtr<IMediaSample>> queue;
    bool closed = false;
};

TEST(AllocatorStress, EveryBufferComesBackWithWhatItsSourceWrote) {
    constexpr long kBuffers = 3, kSize = 64;
    constexpr DWORD kSamples = 20000;
    ComPtr<IMemAllocator> allocator = CommittedAllocator(kBuffers, kSize);
    Handover handover;
    std::atomic<DWORD> checked{0}, wrong{0};

    std::thread sink([&] {
        std::deque<ComPtr<IMediaSample>> kept;
        ComPtr<IMediaSample> sample;
        DWORD expected = 0;
        while (handover.Take(sample)) {
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            DWORD value = 0;
            memcpy(&value, data, sizeof value);
            if (value != expected++ || data[kSize - 1] != BYTE(value) ||
                sample->GetActualDataLength() != kSize) {
                ++wrong;
            }
            ++checked;
            // Holds one or two samples now and then, so that the source has to wait.
            kept.push_back(std::move(sample));
            if (kept.size() > (expected % 7 == 0 ? 2u : 0u)) {
                kept.pop_front();
            }
            if (expected % 1000 == 0) {
                Sleep(1);
            }
        }
    });

    HRESULT failure = S_OK;
    for (DWORD i = 0; i < kSamples && SUCCEEDED(failure); ++i) {
        ComPtr<IMediaSample> sample;
        failure = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
        if (SUCCEEDED(failure)) {
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            memcpy(data, &i, sizeof i);
            data[kSize - 1] = BYTE(i);
            sample->SetActualDataLength(kSize);
            handover.Put(std::move(sample));
        }
    }
    handover.Close();
    sink.join();
    EXPECT_EQ(failure, S_OK);
    EXPECT_EQ(checked.load(), kSamples);
    EXPECT_EQ(wrong.load(), 0u);

    // All buffers are back: every one can be taken without waiting.
    ComPtr<IMediaSample> all[kBuffers];
    for (auto& sample : all) {
        EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    }
}

TEST(AllocatorStress, DecommitEndsAWaitingGetBuffer) {
    ComPtr<IMemAllocator> allocator = CommittedAllocator(1, 16);
    ComPtr<IMediaSample> held;
    ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

    // Several waits at once, each ended by the one decommit.
    constexpr int kWaiters = 3;
    std::atomic<int> started{0};
    HRESULT results[kWaiters];
    std::thread waiters[kWaiters];
    for (int i = 0; i < kWaiters; ++i) {
        waiters[i] = std::thread([&, i] {
            ComPtr<IMediaSample> sample;
            ++started;
            results[i] = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
        });
    }
    while (started.load() < kWaiters) {
        Sleep(1);
    }
    Sleep(50); // lets each thread get into its wait
    ASSERT_EQ(allocator->Decommit(), S_OK);
    for (auto& waiter : waiters) {
        waiter.join();
    }
    for (HRESULT result : results) {
        EXPECT_EQ(result, VFW_E_NOT_COMMITTED);
    }
    held.Reset();
}

TEST(AllocatorStress, AReturnedSampleEndsAWait) {
    ComPtr<IMemAllocator> allocator = CommittedAllocator(1, 16);
    ComPtr<IMediaSample> held;
    ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
    IMediaSample* const expected = held.Get();
    IMediaSample* got = nullptr;
    HRESULT result = E_FAIL;
    std::thread waiter([&] {
        ComPtr<IMediaSample> sample;
        result = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
        got = sample.Get();
    });
    Sleep(50);
    held.Reset();
    waiter.join();
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(got, expected);
}

} // namespace
