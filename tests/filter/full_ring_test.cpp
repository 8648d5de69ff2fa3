// A full ring in front of an output that takes no data: Receive waits for space that the stalled
// writer never frees. Whatever ends the run from another thread (the graph's Stop, the filter's
// Stop, an upstream flush) ends that wait within the stall bound: the pending write is cancelled,
// what is not written counts as failed, and the streaming thread gets its Receive back. The last
// Release of a filter left running with a stuck writer ends the writer within the bound too.
#include "tests/filter/dump_fixture.h"
#include "tests/filter/stalled_output.h"

#include <ostream>

namespace {

constexpr size_t kPieceBytes = 65536;
// Twice the ring: the stream waits for space long before its end.
constexpr int kStreamPieces = 64;
// As many pieces as the 2 MiB ring holds with room to spare: once they are in, the next Receive
// waits for space.
constexpr int kPiecesThatFit = 31;
constexpr LONGLONG kPiecesThatFitBytes = kPiecesThatFit * LONGLONG(kPieceBytes);
// What the writer takes from the ring at once.
constexpr LONGLONG kWriterPiece = 131072;

// True once `count` Receive calls have returned, waiting at most `ms`.
bool WaitForDelivered(PushSource& source, size_t count, DWORD ms) {
    const ULONGLONG deadline = GetTickCount64() + ms;
    while (source.DeliveredCount() < count) {
        if (GetTickCount64() >= deadline) {
            return false;
        }
        Sleep(5);
    }
    return true;
}

class FullRingTest;

struct FullRingCase {
    const char* label;
    // What the test's thread does while Receive waits; what it calls returns by the deadline.
    void (*end)(FullRingTest& test, ULONGLONG deadline);
    // What GetBytesWritten counts at least once the writer has given up: written or failed.
    LONGLONG offered;
};

void PrintTo(const FullRingCase& c, std::ostream* out) {
    *out << c.label;
}

class FullRingTest : public DumpGraphTest, public testing::WithParamInterface<FullRingCase> {
public:
    static void StopGraph(FullRingTest& test, ULONGLONG deadline) {
        ThreadCall stop([&test] { return test.graph.Stop(); });
        EXPECT_TRUE(test.output.AwaitOrDrain(stop, deadline)) << "the graph's Stop still waits";
        EXPECT_EQ(stop.Result(), S_OK);
    }

    static void StopFilter(FullRingTest& test, ULONGLONG deadline) {
        ThreadCall stop([&test] { return test.filter->Stop(); });
        EXPECT_TRUE(test.output.AwaitOrDrain(stop, deadline)) << "the filter's Stop still waits";
        EXPECT_EQ(stop.Result(), S_OK);
    }

    // As an upstream filter flushes: BeginFlush from another thread than the streaming one,
    // which is still in Receive, then EndFlush once Receive has returned.
    static void Flush(FullRingTest& test, ULONGLONG deadline) {
        {
            ThreadCall begin([&test] { return test.pin->BeginFlush(); });
            EXPECT_TRUE(test.output.AwaitOrDrain(begin, GetTickCount64() + 5000))
                << "BeginFlush waits for the Receive";
            EXPECT_EQ(begin.Result(), S_OK);
        }
        if (!test.source->WaitForStream(MsUntil(deadline))) {
            ADD_FAILURE() << "Receive still waits after the flush began";
            test.output.pipe.Drain();
        }
        EXPECT_EQ(test.pin->EndFlush(), S_OK);
        StopGraph(test, GetTickCount64() + kGiveUpMs);
    }

protected:
    StalledOutput output;
};

TEST_P(FullRingTest, EndsTheWaitForRingSpaceWithinTheStallBoundAndCountsTheRestAsFailed) {
    output.AttachTo(filter.Get());
    source->SetStream(Pieces(kStreamPieces, kPieceBytes));
    ASSERT_EQ(graph.Run(), S_OK);
    EXPECT_TRUE(output.pipe.WaitForBytes(10'000)) << "the writer's first write has begun";
    EXPECT_TRUE(WaitForDelivered(*source.Get(), kPiecesThatFit, 10'000));
    EXPECT_FALSE(source->WaitForStream(0)) << "the stream waits";

    const ULONGLONG deadline = GetTickCount64() + kGiveUpMs;
    GetParam().end(*this, deadline);

    if (!source->WaitForStream(MsUntil(deadline))) {
        ADD_FAILURE() << "the streaming thread still waits in Receive";
        output.pipe.Drain();
        EXPECT_TRUE(source->WaitForStream(kGiveUpMs));
    }
    // A give-up may tell its failures after the call that gave up has returned.
    EXPECT_TRUE(output.WaitForAbortedWrite(MsUntil(deadline) + 5000).has_value())
        << "no write was cancelled";
    EXPECT_TRUE(output.WaitForFailureNotice(5000)) << "the failure window was not told";
    EXPECT_EQ(output.FailedWrites(), output.FailedWrites(ERROR_OPERATION_ABORTED))
        << "the give-up alone fails writes";
    LONGLONG offered = 0;
    EXPECT_EQ(dispatch3->GetBytesWritten(&offered), S_OK);
    EXPECT_GE(offered, GetParam().offered);
    StopGraph(*this, GetTickCount64() + kGiveUpMs);
    output.DrainAndClose(filter.Get());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FullRingTest,
    testing::Values(FullRingCase{"the graph's Stop", FullRingTest::StopGraph, kPiecesThatFitBytes},
                    FullRingCase{"the filter's Stop while the source streams",
                                 FullRingTest::StopFilter, kPiecesThatFitBytes},
                    FullRingCase{"an upstream flush", FullRingTest::Flush, kWriterPiece}));

// Left running, with the writer stuck in its first write and no call in flight: only the
// destructor can end the writer, and it does so within the bound, closing the file.
TEST_F(DumpTest, LastReleaseWhileTheWriterIsStuckEndsItWithinTheStallBound) {
    StalledOutput output;
    output.AttachTo(filter.Get());
    ComPtr<PushSource> source = PushSource::Create();
    source->SetAllocatorRequest(4, 1 << 20);
    ASSERT_EQ(source->OutputPin()->Connect(pin.Get(), nullptr), S_OK);
    ASSERT_EQ(filter->Run(0), S_OK);
    ASSERT_EQ(source->Filter()->Run(0), S_OK);
    // More than the writer waits for before it writes, less than the ring holds.
    for (const PushSample& sample : Pieces(24, kPieceBytes)) {
        EXPECT_EQ(source->Deliver(sample), S_OK);
    }
    EXPECT_TRUE(output.pipe.WaitForBytes(10'000)) << "the writer's first write has begun";
    ASSERT_EQ(source->Filter()->Stop(), S_OK);
    ASSERT_EQ(source->OutputPin()->Disconnect(), S_OK);
    source.Reset();

    const ULONGLONG deadline = GetTickCount64() + kGiveUpMs;
    {
        ThreadCall release([this] {
            ReleaseDump();
            return S_OK;
        });
        EXPECT_TRUE(output.AwaitOrDrain(release, deadline)) << "the last Release still waits";
    }
    EXPECT_TRUE(output.WaitForAbortedWrite(MsUntil(deadline) + 5000).has_value())
        << "no write was cancelled";
    EXPECT_TRUE(output.WaitForFailureNotice(5000)) << "the failure window was not told";
    output.pipe.Drain();
    EXPECT_TRUE(output.pipe.WaitForWriterClosed(10'000)) << "the file is closed";
}

} // namespace
