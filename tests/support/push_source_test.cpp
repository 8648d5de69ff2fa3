// The push source against the runtime's own null renderer: connection, both ways of delivering,
// Stop during an endless stream, and seeking calls reaching the pin.
#include "tools/common/graph.h"
#include "tools/common/push_source.h"

#include <gtest/gtest.h>

using Microsoft::WRL::ComPtr;

namespace {

// A fixture that puts the push source and the null renderer into one graph but leaves their pins
// unconnected, so that a test can set its stream and allocator request first and connect
// afterwards.
class PushSourceTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_HRESULT_SUCCEEDED(com.Result());
        ASSERT_HRESULT_SUCCEEDED(graph.CreateResult());
        ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(NullRendererClassId, nullptr,
                                                  CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&renderer)));
        ASSERT_HRESULT_SUCCEEDED(graph.AddFilter(source->Filter(), L"Source"));
        ASSERT_HRESULT_SUCCEEDED(graph.AddFilter(renderer.Get(), L"Renderer"));
    }

    HRESULT Connect() {
        return graph.ConnectDirect(source->OutputPin(),
                                   FirstPin(renderer.Get(), PINDIR_INPUT).Get());
    }

    static PushSample Bytes(size_t size) {
        PushSample sample;
        sample.bytes.assign(size, 0x5A);
        return sample;
    }

    // Declared first and so destroyed last, after the graph, the renderer pointer and the source
    // pointer.
    ComScope com;
    ComPtr<PushSource> source = PushSource::Create();
    ComPtr<IBaseFilter> renderer;
    TestGraph graph;
};

TEST_F(PushSourceTest, StreamedSamplesReachTheRendererAndCompleteTheGraph) {
    // The empty sample in the middle must count like the others: three S_OK results and a
    // delivered count of 3.
    PushStream plan = SampleList({Bytes(100), Bytes(0), Bytes(65536)});
    plan.startAtPause = true;
    source->SetStream(plan);
    ASSERT_HRESULT_SUCCEEDED(Connect());
    ASSERT_HRESULT_SUCCEEDED(graph.Run());

    ASSERT_TRUE(source->WaitForStream(10000));
    PushStreamResults results = source->StreamResults();
    EXPECT_EQ(results.receive, (std::vector<HRESULT>{S_OK, S_OK, S_OK}));
    EXPECT_TRUE(results.endOfStreamSent);
    EXPECT_EQ(results.endOfStream, S_OK);
    EXPECT_EQ(results.failure, S_OK);
    EXPECT_EQ(source->DeliveredCount(), 3u);
    EXPECT_EQ(graph.WaitForComplete(10000), S_OK);
    EXPECT_EQ(graph.Stop(), S_OK);
}

TEST_F(PushSourceTest, SynchronousDeliveryCompletesTheGraph) {
    ASSERT_HRESULT_SUCCEEDED(Connect());
    // The graph has not run yet, so the allocator is not committed and no buffer can be had; the
    // refused sample does not count as delivered.
    EXPECT_EQ(source->Deliver(Bytes(10)), VFW_E_NOT_COMMITTED);
    ASSERT_HRESULT_SUCCEEDED(graph.Run());

    PushSample timed = Bytes(10);
    timed.hasStart = timed.hasStop = true;
    timed.stop = 1;
    timed.sync = true;
    EXPECT_EQ(source->Deliver(timed), S_OK);
    // The allocator request is left at its default here as in the first test, where 65536 bytes
    // pass; 70000 do not fit.
    EXPECT_EQ(source->Deliver(Bytes(70000)), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(source->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(graph.WaitForComplete(10000), S_OK);
    EXPECT_EQ(source->DeliveredCount(), 1u);
    EXPECT_EQ(graph.Stop(), S_OK);
}

TEST_F(PushSourceTest, StopEndsAnEndlessStream) {
    PushStream endless;
    endless.next = [](PushSample& sample) {
        sample.bytes.resize(4096);
        return true;
    };
    endless.startAtPause = true;
    source->SetStream(endless);
    source->SetAllocatorRequest(1, 4096);
    ASSERT_HRESULT_SUCCEEDED(Connect());
    ASSERT_HRESULT_SUCCEEDED(graph.Run());
    // Polls for about 10 s at most, 1000 rounds of 10 ms, and goes on as soon as ten samples are
    // through.
    for (int i = 0; i < 1000 && source->DeliveredCount() < 10; ++i) {
        Sleep(10);
    }
    ASSERT_GE(source->DeliveredCount(), 10u);

    EXPECT_EQ(graph.Stop(), S_OK);
    // A wait of 0 ms succeeds only if the stream had already ended when Stop returned.
    EXPECT_TRUE(source->WaitForStream(0));
    EXPECT_FALSE(source->StreamResults().endOfStreamSent);
    EXPECT_EQ(source->ActualAllocatorProperties().cBuffers, 1);
}

TEST_F(PushSourceTest, FillerWritesIntoTheReusedBufferAndEachReceiveIsTimed) {
    const long payload = 100;
    int samples = 0, fills = 0, timed = 0;
    bool keptBytes = true;
    PushStream plan;
    // Would allow four samples and end the stream on the fifth call, but the fourth fill fails
    // before that.
    plan.next = [&samples](PushSample&) { return ++samples <= 4; };
    // The fourth fill claims more than the buffer holds, which ends the stream.
    plan.fill = [&](BYTE* buffer, long size) {
        // Only the first fill writes. With a single buffer the later fills get the same memory, so
        // its first and last payload bytes must still be 0x5A.
        if (++fills == 1) {
            memset(buffer, 0x5A, payload);
        } else {
            keptBytes = keptBytes && buffer[0] == 0x5A && buffer[payload - 1] == 0x5A;
        }
        // Fills 1 to 3 return 100; the fourth returns size + 1, which is 4097 for a 4096-byte
        // buffer.
        return fills < 4 ? payload : size + 1;
    };
    plan.receiveTicks = [&timed](LONGLONG ticks) { timed += ticks >= 0 ? 1 : 0; };
    plan.startAtPause = true;
    source->SetStream(plan);
    source->SetAllocatorRequest(1, 4096);
    ASSERT_HRESULT_SUCCEEDED(Connect());
    ASSERT_HRESULT_SUCCEEDED(graph.Run());

    ASSERT_TRUE(source->WaitForStream(10000));
    PushStreamResults results = source->StreamResults();
    EXPECT_EQ(results.receive, (std::vector<HRESULT>{S_OK, S_OK, S_OK}));
    EXPECT_EQ(results.failure, VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(fills, 4);
    EXPECT_TRUE(keptBytes);
    EXPECT_EQ(timed, 3);
    EXPECT_EQ(graph.Stop(), S_OK);
}

TEST_F(PushSourceTest, ReusedSamplesAreSentInTurnAndGivenBackAtTheEnd) {
    int samples = 0;
    std::vector<BYTE*> buffers;
    PushStream plan;
    plan.next = [&samples](PushSample&) { return ++samples <= 6; };
    plan.fill = [&buffers](BYTE* buffer, long) {
        buffers.push_back(buffer);
        return 10L;
    };
    plan.reuseSamples = true;
    plan.startAtPause = true;
    source->SetStream(plan);
    // With two buffers the six samples must use them as A, B, A, B, A, B; the checks below compare
    // the addresses.
    source->SetAllocatorRequest(2, 4096);
    ASSERT_HRESULT_SUCCEEDED(Connect());
    ASSERT_HRESULT_SUCCEEDED(graph.Run());
    ASSERT_TRUE(source->WaitForStream(10000));
    EXPECT_EQ(source->StreamResults().receive, std::vector<HRESULT>(6, S_OK));
    ASSERT_EQ(buffers.size(), 6u);
    EXPECT_NE(buffers[0], buffers[1]);
    EXPECT_EQ((std::vector<BYTE*>(buffers.begin() + 2, buffers.end())),
              (std::vector<BYTE*>{buffers[0], buffers[1], buffers[0], buffers[1]}));
    ASSERT_EQ(graph.Stop(), S_OK);

    // Every buffer is back: the allocator commits again and the next play takes them anew.
    samples = 0;
    // The counter stood at 7 after the first play, six samples and the call that ended it, so
    // without the reset next would return false at once.
    ASSERT_HRESULT_SUCCEEDED(graph.Run());
    ASSERT_TRUE(source->WaitForStream(10000));
    EXPECT_EQ(source->StreamResults().receive, std::vector<HRESULT>(6, S_OK));
    EXPECT_EQ(graph.Stop(), S_OK);
}

TEST_F(PushSourceTest, SeekingThroughTheGraphReachesTheOutputPin) {
    ASSERT_HRESULT_SUCCEEDED(Connect());
    ComPtr<IMediaSeeking> seeking;
    ASSERT_HRESULT_SUCCEEDED(graph.Graph()->QueryInterface(IID_PPV_ARGS(&seeking)));
    // Connecting and querying may already have made seeking calls; clearing them leaves those that
    // GetDuration causes.
    source->ClearSeekingCalls();

    LONGLONG duration = 0;
    EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 10 * 10000000LL);
    std::vector<SeekingCall> calls = source->SeekingCalls();
    ASSERT_FALSE(calls.empty());
    // Looks at the last call alone, since the graph may ask the pin other things first.
    EXPECT_EQ(calls.back().method, "GetDuration");
}

} // namespace
