// The push source takes its allocator as the runtime's output pins do, so behind it VXDump gets
// samples from the allocator its own pin offers, a GetBuffer each; with few buffers the source
// waits for the ones VXDump still holds. The file must hold every byte in order.
#include "include/vxdump.h"
#include "tests/support/build_path.h"
#include "tests/support/scratch.h"
#include "tests/upstream/offered_allocator.h"
#include "tools/common/com_scope.h"
#include "tools/common/graph.h"
#include "tools/common/push_source.h"
#include "tools/common/vxdump_module.h"

#include <gtest/gtest.h>
#include <wrl/client.h>

#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

TEST(PushSourceAllocator, SmallSamplesReachVXDumpThroughItsOwnAllocator) {
    // 20000 samples of 16 bytes make a file of 320000 bytes.
    constexpr long kSampleSize = 16, kSamples = 20000;
    ComScope com;
    ScratchFolder scratch;
    TestGraph graph;
    VXDumpModule module;
    ASSERT_HRESULT_SUCCEEDED(graph.CreateResult());
    ASSERT_EQ(module.Load(BuildFile(VXDUMP_MODULE_FILE)), S_OK);
    ComPtr<IBaseFilter> dump;
    ASSERT_EQ(module.CreateFilter(&dump), S_OK);
    const std::wstring output = scratch.File(L"out.bin");
    ComPtr<IFileSinkFilter> sink;
    ASSERT_HRESULT_SUCCEEDED(dump.As(&sink));
    ASSERT_EQ(sink->SetFileName(output.c_str(), nullptr), S_OK);

    ComPtr<PushSource> source = PushSource::Create();
    // Asks for two buffers of one sample each, before the connection at which the allocator is
    // agreed. Each buffer then has to be used about 10000 times, so a buffer that VXDump failed to
    // release would stall the stream.
    source->SetAllocatorRequest(2, kSampleSize);
    ASSERT_HRESULT_SUCCEEDED(graph.AddFilter(source->Filter(), L"Source"));
    ASSERT_HRESULT_SUCCEEDED(graph.AddFilter(dump.Get(), L"VXDump"));
    ComPtr<IPin> input = FirstPin(dump.Get(), PINDIR_INPUT);
    OfferedAllocator allocator(input.Get());
    ASSERT_EQ(allocator.OfferResult(), S_OK);
    ASSERT_HRESULT_SUCCEEDED(graph.ConnectDirect(source->OutputPin(), input.Get()));
    EXPECT_TRUE(allocator.Taken()) << "the source brought an allocator of its own";
    // Exactly two must be granted; with more, the source would seldom have to wait for a buffer.
    EXPECT_EQ(source->ActualAllocatorProperties().cBuffers, 2);

    std::vector<BYTE> expected;
    PushStream plan;
    // Called for one sample at a time: it fills the sample and returns true, or returns false
    // after the last one. The counter lives in the lambda, so a copy of the plan counts on from
    // where it was copied.
    plan.next = [n = long(0)](PushSample& sample) mutable {
        if (n == kSamples) {
            return false;
        }
        sample.bytes.resize(kSampleSize);
        for (long i = 0; i < kSampleSize; ++i) {
            // Sample n starts at n * 7 modulo 256: sample 0 holds 0 to 15, sample 1 holds 7 to 22,
            // and sample 40 starts at 280 - 256 = 24. Neighbours therefore differ, and a lost,
            // doubled or swapped sample shows up in the file.
            sample.bytes[size_t(i)] = BYTE(n * 7 + i);
        }
        ++n;
        return true;
    };
    // The same formula as in the generator; the two must be changed together.
    for (long n = 0; n < kSamples; ++n) {
        for (long i = 0; i < kSampleSize; ++i) {
            expected.push_back(BYTE(n * 7 + i));
        }
    }
    source->SetStream(plan);
    ASSERT_HRESULT_SUCCEEDED(graph.Run());
    // Waits for the source to finish its stream first, then for the graph to report completion,
    // and only then stops, so that no sample is cut off by the stop.
    ASSERT_TRUE(source->WaitForStream(30000));
    EXPECT_EQ(graph.WaitForComplete(10000), S_OK);
    ASSERT_HRESULT_SUCCEEDED(graph.Stop());
    const PushStreamResults results = source->StreamResults();
    EXPECT_EQ(results.failure, S_OK);
    // One Receive result for each sample, so none was skipped on the way to the pin.
    EXPECT_EQ(results.receive.size(), size_t(kSamples));
    ComPtr<IVXDumpDispatch> dispatch;
    ASSERT_HRESULT_SUCCEEDED(dump->QueryInterface(IID_IVXDumpDispatch, &dispatch));
    ASSERT_EQ(dispatch->CloseFile(), S_OK);
    EXPECT_TRUE(ReadFileBytes(output) == expected) << "the output differs from the stream";
}

} // namespace
