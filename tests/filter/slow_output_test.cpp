// An output that is slow but keeps taking data: a pipe read at a set pace. The stall bound is on
// one call on the file, not on a wait for the writer: neither the streaming thread's waits for
// ring space nor a Stop's wait for the drain give up on a writer whose writes still complete,
// however long the whole takes. Takes about half a minute.
#include "tests/filter/dump_fixture.h"
#include "tests/filter/stalled_output.h"
#include "tests/support/paced_pipe.h"

namespace {

// The fixture's allocator's buffer: one sample a buffer.
constexpr size_t kSampleBytes = 1 << 20;
constexpr int kSamples = 16;
constexpr ULONGLONG kStreamBytes = kSamples * kSampleBytes;
// Read while the samples are delivered: the stream outlasts the stall bound already there.
constexpr DWORD kFastPace = 1 << 20;
// Read only once the Stop has begun, at a pace at which it outlasts the stall bound by itself.
constexpr ULONGLONG kSlowTail = 768 * 1024;
constexpr DWORD kSlowPace = 64 * 1024;
constexpr DWORD kReaderEndMs = 10000;

TEST_F(DumpGraphTest, SlowOutputThatKeepsTakingDataIsDrainedWholeAtStopHoweverLongItTakes) {
    // The Stop ends the run before it waits for the drain: from then on the writer writes what
    // the ring still holds, and the reader holds back the tail until then.
    PacedPipe output({kFastPace, kStreamBytes - kSlowTail,
                      [this] { return !dump->Output().Running(); }, kSlowPace});
    MessageRecorder recorder;
    ASSERT_EQ(dispatch->SetErrorWindow(recorder.Hwnd(), 7), S_OK);
    ASSERT_EQ(dispatch3->SetFailureWindow(recorder.Hwnd(), kFailureNotice), S_OK);
    ASSERT_EQ(sink->SetFileName(output.Name().c_str(), nullptr), S_OK);
    const std::vector<PushSample> samples = Pieces(kSamples, kSampleBytes);
    ASSERT_EQ(graph.Run(), S_OK);
    DeliverAll(samples);

    const ULONGLONG before = GetTickCount64();
    ASSERT_EQ(graph.Stop(), S_OK);
    const ULONGLONG waited = GetTickCount64() - before;

    EXPECT_GT(waited, kStallBoundMs) << "the drain at the Stop outlasted the stall bound";
    EXPECT_FALSE(dump->Output().WriteFailed());
    EXPECT_EQ(dump->Output().BytesWritten(), LONGLONG(kStreamBytes));
    EXPECT_EQ(dispatch->CloseFile(), S_OK);
    ASSERT_TRUE(output.WaitForWriterClosed(kReaderEndMs));
    Bytes sent;
    for (const PushSample& sample : samples) {
        sent.insert(sent.end(), sample.bytes.begin(), sample.bytes.end());
    }
    const Bytes& received = output.Received();
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent) << "the bytes read differ from those delivered";
    recorder.Pump(100);
    EXPECT_EQ(recorder.Messages().size(), 0u) << "a failure was told";
}

} // namespace
