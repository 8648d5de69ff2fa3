// The stall rule's two edges, with the clock faked and every window held by hooks: time that no
// call is pending does not count towards a stall, and a stalled call that a first cancel does not
// end is cancelled again at the short interval, not a whole bound later. The waiter in each case
// is the test's own thread: a Stop or a CloseFile.
#include "tests/filter/dump_fixture.h"
#include "tests/output/import_patch.h"

#include <vfwmsgs.h>

#include <algorithm>
#include <atomic>

VXDUMP_IMPORT_SLOT(WriteFile, 20);
VXDUMP_IMPORT_SLOT(CancelSynchronousIo, 4);
VXDUMP_IMPORT_SLOT(GetTickCount64, 0);
VXDUMP_IMPORT_SLOT(SleepConditionVariableSRW, 16);

namespace {

// A bound for windows that must close on their own; only a hang reaches it.
constexpr DWORD kReturnsMs = 30000;
constexpr int kSample = 65536;
// Longer than the stall bound.
constexpr ULONGLONG kQuietPauseMs = 11000;

struct Hooks {
    decltype(&WriteFile) writeFile = nullptr;
    decltype(&CancelSynchronousIo) cancelIo = nullptr;
    decltype(&GetTickCount64) tickCount = nullptr;
    decltype(&SleepConditionVariableSRW) sleepCondition = nullptr;

    // Added to every tick the program reads.
    std::atomic<ULONGLONG> tickOffset{0};
    // The thread that waits for the output's worker: the test's.
    DWORD waiter = GetCurrentThreadId();

    // The next tick read by a thread other than the waiter (the worker, before its next call on
    // the file) is held until the waiter sleeps: the waiter then looks at the clock first.
    std::atomic<bool> holdWorkersTick{false};
    HANDLE waiterSleeps = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> heldTooLong{false};

    // Every cancel, forwarded to the system's.
    std::atomic<int> cancels{0};
    HANDLE cancelledTwice = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    // The next write moves the clock past the bound, and fails as cancelled once a second cancel
    // came: a first one does not take.
    std::atomic<bool> stallNextWrite{false};
    HANDLE writeStalls = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The longest sleep the waiter asked for between the first cancel and the second.
    std::atomic<DWORD> longestSleepAfterFirstCancel{0};

    ~Hooks() {
        for (HANDLE event : {waiterSleeps, cancelledTwice, writeStalls}) {
            CloseHandle(event);
        }
    }
};
Hooks* hooks = nullptr;

class StallRuleTest : public DumpGraphTest {
protected:
    StallRuleTest() {
        hooks = &state;
        state.writeFile = write.Original();
        state.cancelIo = cancel.Original();
        state.tickCount = ticks.Original();
        state.sleepCondition = sleeps.Original();
    }
    ~StallRuleTest() override { hooks = nullptr; }

    // The worker's next call waits until the waiter has looked at the clock and gone to sleep.
    void HoldWorkersNextCall() {
        ResetEvent(state.waiterSleeps);
        state.holdWorkersTick.store(true);
    }

    Hooks state;
    ScopedImportPatch<decltype(&WriteFile)> write{
        &importSlot_WriteFile,
        [](HANDLE file, LPCVOID bytes, DWORD n, LPDWORD written, LPOVERLAPPED overlapped) {
            if (hooks->stallNextWrite.exchange(false)) {
                hooks->tickOffset.fetch_add(kQuietPauseMs);
                SetEvent(hooks->writeStalls);
                WaitForSingleObject(hooks->cancelledTwice, kReturnsMs);
                SetLastError(ERROR_OPERATION_ABORTED);
                return FALSE;
            }
            return hooks->writeFile(file, bytes, n, written, overlapped);
        }};
    ScopedImportPatch<decltype(&CancelSynchronousIo)> cancel{
        &importSlot_CancelSynchronousIo, [](HANDLE thread) {
            if (hooks->cancels.fetch_add(1) + 1 == 2) {
                SetEvent(hooks->cancelledTwice);
            }
            return hooks->cancelIo(thread);
        }};
    ScopedImportPatch<decltype(&GetTickCount64)> ticks{
        &importSlot_GetTickCount64, [] {
            if (GetCurrentThreadId() != hooks->waiter && hooks->holdWorkersTick.exchange(false) &&
                WaitForSingleObject(hooks->waiterSleeps, kReturnsMs) != WAIT_OBJECT_0) {
                hooks->heldTooLong.store(true);
            }
            return hooks->tickCount() + hooks->tickOffset.load();
        }};
    ScopedImportPatch<decltype(&SleepConditionVariableSRW)> sleeps{
        &importSlot_SleepConditionVariableSRW,
        [](PCONDITION_VARIABLE wakes, PSRWLOCK lock, DWORD ms, ULONG flags) {
            if (GetCurrentThreadId() == hooks->waiter) {
                if (hooks->cancels.load() == 1) {
                    DWORD longest = hooks->longestSleepAfterFirstCancel.load();
                    while (
                        ms > longest &&
                        !hooks->longestSleepAfterFirstCancel.compare_exchange_weak(longest, ms)) {
                    }
                }
                SetEvent(hooks->waiterSleeps);
            }
            return hooks->sleepCondition(wakes, lock, ms, flags);
        }};
};

// Less than the writer waits for while the run is on: the open is the run's only call on the
// file until the Stop, which writes it all.
TEST_F(StallRuleTest, QuietPauseLongerThanTheBoundCancelsNothingAndLosesNothing) {
    const std::vector<PushSample> samples = Pieces(4, kSample);
    Bytes all;
    for (const PushSample& sample : samples) {
        all.insert(all.end(), sample.bytes.begin(), sample.bytes.end());
    }
    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    DeliverAll(samples);

    state.tickOffset.fetch_add(kQuietPauseMs);
    HoldWorkersNextCall();
    EXPECT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(state.cancels.load(), 0) << "the Stop cancelled a writer with no call pending";

    state.tickOffset.fetch_add(kQuietPauseMs);
    HoldWorkersNextCall();
    EXPECT_EQ(dispatch->CloseFile(), S_OK) << "the close flushed the file";
    EXPECT_EQ(state.cancels.load(), 0) << "the close cancelled a worker with no call pending";

    EXPECT_FALSE(state.heldTooLong.load()) << "the waiter never slept";
    EXPECT_EQ(ReadFileBytes(path), all);
}

// More than the writer waits for while the run is on: its first write is made, and stalls.
TEST_F(StallRuleTest, StalledWriteThatTheFirstCancelLeavesPendingIsCancelledAgainSoon) {
    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    state.stallNextWrite.store(true);
    ASSERT_EQ(graph.Run(), S_OK);
    DeliverAll(Pieces(20, kSample));
    ASSERT_EQ(WaitForSingleObject(state.writeStalls, kReturnsMs), WAIT_OBJECT_0);

    EXPECT_EQ(graph.Stop(), S_OK);

    EXPECT_GE(state.cancels.load(), 2);
    EXPECT_LE(state.longestSleepAfterFirstCancel.load(), CStallClock::kCancelAgainMs)
        << "the waiter slept past the short interval before it cancelled again";
    EXPECT_EQ(dispatch->CloseFile(), HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED));
}

} // namespace
