// Outputs that take no data or flush without end: a pipe whose reader never reads. Stop gives up
// on a stalled writer 10 s after its stuck write began, however late the Stop comes, and leaves
// nothing behind for the next file; a slow flush holds no lock that a Pause, a Stop or a query
// needs.
#include "tests/filter/dump_fixture.h"
#include "tests/support/dump_test_access.h"
#include "tests/filter/stalled_output.h"
#include "tests/support/thread_call.h"

#include <vfwmsgs.h>

#include <atomic>
#include <thread>

namespace {

// Takes the real 10 s for which a writer must have made no progress.
TEST_F(DumpGraphTest, StopGivesUpOnAWriterWhoseOutputTakesNoDataAndCountsTheRestAsFailed) {
    UnreadPipe output;
    MessageRecorder recorder;
    ASSERT_EQ(dispatch->SetErrorWindow(recorder.Hwnd(), 7), S_OK);
    ASSERT_EQ(dispatch3->SetFailureWindow(recorder.Hwnd(), kFailureNotice), S_OK);
    ASSERT_EQ(sink->SetFileName(output.Name().c_str(), nullptr), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    // Less than the ring holds, so that Receive never waits for the stalled writer.
    std::vector<PushSample> samples;
    for (int i = 0; i < 16; ++i) {
        samples.push_back(Payload(Pattern(65536, BYTE(i))));
    }
    DeliverAll(samples);

    const ULONGLONG before = GetTickCount64();
    ASSERT_EQ(graph.Stop(), S_OK);
    const ULONGLONG waited = GetTickCount64() - before;

    EXPECT_GE(waited, 9000u);
    EXPECT_LT(waited, 30000u);
    EXPECT_FALSE(dump->Output().Running());
    EXPECT_TRUE(dump->Output().WriteFailed());
    EXPECT_EQ(dump->Output().BytesWritten(), 16 * 65536);
    // Every piece failed with its two notices: the cancelled one and those never written.
    ASSERT_TRUE(recorder.WaitFor(16, 5000));
    for (const RecordedMessage& message : recorder.Messages()) {
        if (message.message == kWriteFailed) {
            EXPECT_EQ(message.lParam, ERROR_OPERATION_ABORTED);
        } else {
            EXPECT_EQ(message.message, kFailureNotice);
        }
    }
    output.Drain();
    // The file is short: the close answers the cancelled write.
    EXPECT_EQ(dispatch->CloseFile(), HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED));
}

// The flush of a pipe waits until its reader has read everything.
TEST_F(DumpGraphTest, SlowFlushBlocksNoQueryStopOrPauseInsideTheFilterLock) {
    UnreadPipe output;
    ASSERT_EQ(sink->SetFileName(output.Name().c_str(), nullptr), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    DeliverAll({Payload(Pattern(1000, 1))});
    ASSERT_EQ(graph.Stop(), S_OK);
    std::atomic<HRESULT> closed{E_UNEXPECTED};
    std::thread closer([&] { closed = dispatch->CloseFile(); });
    while (CDumpTestAccess::File(*dump).load() != INVALID_HANDLE_VALUE) {
        Sleep(1);
    }
    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    std::atomic<HRESULT> paused{E_UNEXPECTED};
    std::thread pauser([&] { paused = filter->Pause(); });
    Sleep(100);

    // Answered while the close flushes and the Pause waits for it.
    ComPtr<IVXDumpDispatch3> counters;
    EXPECT_EQ(filter.As(&counters), S_OK);
    FILTER_STATE state = State_Running;
    EXPECT_EQ(filter->GetState(0, &state), S_OK);
    EXPECT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(closed, E_UNEXPECTED) << "the flush has not ended";
    EXPECT_EQ(paused, E_UNEXPECTED) << "the Pause never meets the handle being closed";

    output.Drain();
    closer.join();
    pauser.join();
    EXPECT_EQ(closed, S_OK);
    EXPECT_EQ(paused, S_OK);
    EXPECT_TRUE(dump->Output().Running());
    EXPECT_EQ(filter->Stop(), S_OK);
}

// A graph run into the unread pipe, with fewer samples than the ring holds, so that no Receive
// waits: the writer is stuck in its first write.
class StalledWriterTest : public DumpGraphTest {
protected:
    // Delivers `pieces` of 64 KiB, more than the writer waits for before it writes, and returns
    // when the stuck write had begun.
    ULONGLONG RunIntoAStuckWrite(int pieces) {
        output.AttachTo(filter.Get());
        EXPECT_EQ(graph.Run(), S_OK);
        DeliverAll(Pieces(pieces, 65536));
        EXPECT_TRUE(output.pipe.WaitForBytes(10'000)) << "the writer's first write has begun";
        return GetTickCount64();
    }

    StalledOutput output;
};

// The bound runs from the start of the stuck write, not from the Stop that waits for it: a Stop
// that comes when the write has stalled for 9 s waits about one second more, not ten.
TEST_F(StalledWriterTest, StopCancelsAWriteStalledBeforeItTenSecondsAfterTheWriteBegan) {
    const ULONGLONG stalled = RunIntoAStuckWrite(20);

    output.recorder.Pump(MsUntil(stalled + kStallBoundMs - 1000));
    EXPECT_EQ(output.recorder.Messages().size(), 0u) << "nothing is given up before the bound";
    ThreadCall stop([this] { return graph.Stop(); });
    // Pumped while the Stop waits, so that the notice's arrival is when it was posted.
    const auto aborted = output.WaitForAbortedWrite(kGiveUpMs + kStallBoundMs);
    EXPECT_TRUE(aborted.has_value()) << "no write was cancelled";
    if (aborted) {
        EXPECT_LT(aborted->arrived - stalled, 15'000u) << "ms from the stuck write's start";
    }
    EXPECT_TRUE(output.AwaitOrDrain(stop, stalled + kGiveUpMs));
    EXPECT_EQ(stop.Result(), S_OK);
    output.DrainAndClose(filter.Get());
}

// A Stop that gave up on a stalled writer leaves nothing behind for the next file: an append to
// it after a run is written in full, and no failure is told for it.
TEST_F(StalledWriterTest, AppendToTheNextFileAfterAStopGaveUpOnAStalledWriterIsWrittenInFull) {
    const ULONGLONG stalled = RunIntoAStuckWrite(16);
    {
        ThreadCall stop([this] { return graph.Stop(); });
        EXPECT_TRUE(output.AwaitOrDrain(stop, stalled + kGiveUpMs));
        EXPECT_EQ(stop.Result(), S_OK);
    }
    EXPECT_TRUE(output.WaitForAbortedWrite(MsUntil(stalled + kGiveUpMs) + 5000).has_value())
        << "the Stop gave up";
    output.DrainAndClose(filter.Get());

    const Bytes earlier = Pattern(3000, 40), appended = Pattern(70'000, 41);
    ASSERT_TRUE(WriteFileBytes(path, earlier));
    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    ASSERT_EQ(dispatch2->SetOpenMode(2), S_OK);
    ASSERT_EQ(graph.Pause(), S_OK);
    ASSERT_EQ(graph.Stop(), S_OK);
    // Whatever the give-up told has arrived by now; only what comes after counts.
    output.recorder.Pump(200);
    const size_t told = output.recorder.Messages().size();
    EXPECT_EQ(dispatch->AppendData(appended.data(), LONG(appended.size())), S_OK);
    EXPECT_EQ(ReadFileBytes(path), Concatenation({earlier, appended}));
    output.recorder.Pump(500);
    EXPECT_EQ(output.recorder.Messages().size(), told) << "a failure was told for the append";
}

} // namespace
