// Allocators committed all at once as the first thing a process does, as the pins of graphs
// started together do: each commit is judged on what it asks for, whatever the others do. Its
// own program, so that the commits are the process's first.
#include "baseclasses/mem_allocator.h"
#include "tests/support/start_line.h"

#include <gtest/gtest.h>
#include <wrl/client.h>

#include <thread>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

TEST(CommitAtOnce, EveryCommitThatFitsSucceeds) {
    constexpr int kAllocators = 64;
    std::vector<ComPtr<IMemAllocator>> allocators;
    for (int i = 0; i < kAllocators; ++i) {
        HRESULT hr = S_OK;
        auto* own = new CMemAllocator(TEXT("allocator"), nullptr, &hr);
        ASSERT_EQ(hr, S_OK);
        allocators.emplace_back();
        ASSERT_EQ(own->NonDelegatingQueryInterface(IID_PPV_ARGS(&allocators.back())), S_OK);
        ALLOCATOR_PROPERTIES request{4, 65536, 1, 0}, actual{};
        ASSERT_EQ(allocators.back()->SetProperties(&request, &actual), S_OK);
    }
    StartLine start(kAllocators);
    std::vector<HRESULT> results(kAllocators, E_UNEXPECTED);
    std::vector<std::thread> threads;
    for (int i = 0; i < kAllocators; ++i) {
        threads.emplace_back([&, i] {
            start.Arrive();
            results[size_t(i)] = allocators[size_t(i)]->Commit();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < kAllocators; ++i) {
        EXPECT_EQ(results[size_t(i)], S_OK) << "allocator " << i;
    }
}

} // namespace
