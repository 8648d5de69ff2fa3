// The output's worker protocol at the moments that no ordinary run holds open: a Stop while a
// Pause's open is failing, two Pauses with a Stop between them, a Stop before a run's worker is
// refused, and a write that completes long after the stall rule cancelled it. Each window is held
// by hooks on the calls the output makes, never by sleeps: a held open, a write that waits for the
// cancel, a clock moved on by 11 s.
#include "tests/filter/dump_fixture.h"
#include "tests/output/import_patch.h"
#include "tests/support/thread_call.h"

#include <vfwmsgs.h>

#include <atomic>

VXDUMP_IMPORT_SLOT(CreateFileW, 28);
VXDUMP_IMPORT_SLOT(CreateThread, 24);
VXDUMP_IMPORT_SLOT(WriteFile, 20);
VXDUMP_IMPORT_SLOT(CancelSynchronousIo, 4);
VXDUMP_IMPORT_SLOT(GetTickCount64, 0);
VXDUMP_IMPORT_SLOT(SleepConditionVariableSRW, 16);

namespace {

// A bound for calls that must return once their window is let go; only a hang reaches it.
constexpr DWORD kReturnsMs = 30000;
constexpr int kSample = 65536;

// What the hooks do and what they saw, shared with their captureless replacements.
struct Hooks {
    decltype(&CreateFileW) createFile = nullptr;
    decltype(&WriteFile) writeFile = nullptr;
    decltype(&GetTickCount64) tickCount = nullptr;
    decltype(&SleepConditionVariableSRW) sleepCondition = nullptr;
    decltype(&CreateThread) createThread = nullptr;

    // The next open of `path` signals openEntered, waits for openRelease, then fails with
    // openError (or is made, for 0).
    std::wstring path;
    std::atomic<bool> holdNextOpen{false};
    DWORD openError = 0;
    std::atomic<int> opens{0};
    HANDLE openEntered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE openRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    // The next worker made signals openEntered, waits for openRelease, and is refused.
    std::atomic<bool> refuseNextThread{false};

    // The next write moves the clock on by 11 s and completes only once it was cancelled; the
    // cancel itself does not take.
    std::atomic<bool> slowNextWrite{false};
    std::atomic<ULONGLONG> tickOffset{0};
    HANDLE cancelled = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    // Set when a thread other than these two sleeps on a condition variable.
    std::atomic<DWORD> known[2] = {0, 0};
    HANDLE strangerSleeps = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    ~Hooks() {
        for (HANDLE event : {openEntered, openRelease, cancelled, strangerSleeps}) {
            CloseHandle(event);
        }
    }
};
Hooks* hooks = nullptr;

class WorkerProtocolTest : public DumpGraphTest {
protected:
    WorkerProtocolTest() {
        hooks = &state;
        state.path = path;
        state.createFile = open.Original();
        state.writeFile = write.Original();
        state.tickCount = ticks.Original();
        state.sleepCondition = sleeps.Original();
        state.createThread = threads.Original();
    }
    ~WorkerProtocolTest() override { hooks = nullptr; }

    // A run through the graph of `count` samples, more than the ring holds, delivered on a
    // thread of its own so that a Receive left waiting fails the case instead of hanging it.
    Bytes RecordRun(int count, BYTE seed) {
        std::vector<PushSample> samples;
        Bytes all;
        for (int i = 0; i < count; ++i) {
            Bytes bytes = Pattern(kSample, BYTE(seed + i));
            all.insert(all.end(), bytes.begin(), bytes.end());
            samples.push_back(Payload(std::move(bytes)));
        }
        EXPECT_EQ(graph.Run(), S_OK);
        ThreadCall delivery([&] {
            for (const PushSample& sample : samples) {
                if (source->Deliver(sample) != S_OK) {
                    return E_FAIL;
                }
            }
            return S_OK;
        });
        EXPECT_TRUE(delivery.Wait(kReturnsMs)) << "Receive still waits for ring space";
        EXPECT_EQ(delivery.Result(), S_OK);
        EXPECT_EQ(graph.Stop(), S_OK);
        return all;
    }

    static bool WaitUntilStopped(CDump* dump) {
        const ULONGLONG deadline = GetTickCount64() + kReturnsMs;
        while (dump->Output().Running()) {
            if (GetTickCount64() > deadline) {
                return false;
            }
            SwitchToThread();
        }
        return true;
    }

    Hooks state;
    ScopedImportPatch<decltype(&CreateFileW)> open{
        &importSlot_CreateFileW,
        [](LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
           DWORD disposition, DWORD flags, HANDLE pattern) {
            if (hooks && name && hooks->path == name) {
                hooks->opens.fetch_add(1);
                if (hooks->holdNextOpen.exchange(false)) {
                    SetEvent(hooks->openEntered);
                    WaitForSingleObject(hooks->openRelease, INFINITE);
                    if (hooks->openError) {
                        SetLastError(hooks->openError);
                        return INVALID_HANDLE_VALUE;
                    }
                }
            }
            return hooks->createFile(name, access, share, security, disposition, flags, pattern);
        }};
    ScopedImportPatch<decltype(&CreateThread)> threads{
        &importSlot_CreateThread,
        [](LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE routine,
           LPVOID parameter, DWORD flags, LPDWORD id) -> HANDLE {
            // The output's workers ask for a stack reservation; the test's own threads do not.
            if ((flags & STACK_SIZE_PARAM_IS_A_RESERVATION) &&
                hooks->refuseNextThread.exchange(false)) {
                SetEvent(hooks->openEntered);
                WaitForSingleObject(hooks->openRelease, INFINITE);
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            return hooks->createThread(security, stack, routine, parameter, flags, id);
        }};
    ScopedImportPatch<decltype(&WriteFile)> write{
        &importSlot_WriteFile,
        [](HANDLE file, LPCVOID bytes, DWORD n, LPDWORD written, LPOVERLAPPED overlapped) {
            if (hooks->slowNextWrite.exchange(false)) {
                hooks->tickOffset.store(11000);
                WaitForSingleObject(hooks->cancelled, INFINITE);
            }
            return hooks->writeFile(file, bytes, n, written, overlapped);
        }};
    ScopedImportPatch<decltype(&CancelSynchronousIo)> cancel{&importSlot_CancelSynchronousIo,
                                                             [](HANDLE) {
                                                                 SetEvent(hooks->cancelled);
                                                                 return TRUE;
                                                             }};
    ScopedImportPatch<decltype(&GetTickCount64)> ticks{
        &importSlot_GetTickCount64, [] { return hooks->tickCount() + hooks->tickOffset.load(); }};
    ScopedImportPatch<decltype(&SleepConditionVariableSRW)> sleeps{
        &importSlot_SleepConditionVariableSRW,
        [](PCONDITION_VARIABLE wakes, PSRWLOCK lock, DWORD ms, ULONG flags) {
            const DWORD self = GetCurrentThreadId();
            if (hooks->known[0].load() != 0 && self != hooks->known[0].load() &&
                self != hooks->known[1].load()) {
                SetEvent(hooks->strangerSleeps);
            }
            return hooks->sleepCondition(wakes, lock, ms, flags);
        }};
};

TEST_F(WorkerProtocolTest, StopDuringAFailingOpenLeavesTheNextRunsWholeInTheirFile) {
    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    state.openError = ERROR_ACCESS_DENIED;
    state.holdNextOpen.store(true);

    ThreadCall pause([&] { return filter->Pause(); });
    ASSERT_EQ(WaitForSingleObject(state.openEntered, kReturnsMs), WAIT_OBJECT_0);
    ThreadCall stop([&] { return filter->Stop(); });
    ASSERT_TRUE(WaitUntilStopped(dump)) << "the Stop ends the run while its open is pending";
    SetEvent(state.openRelease);

    ASSERT_TRUE(pause.Wait(kReturnsMs));
    EXPECT_EQ(pause.Result(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(stop.Wait(kReturnsMs));
    EXPECT_EQ(stop.Result(), S_OK);

    const Bytes first = RecordRun(48, 1);
    const Bytes second = RecordRun(48, 101);
    EXPECT_EQ(dispatch->CloseFile(), S_OK);
    EXPECT_EQ(ReadFileBytes(path), Concatenation({first, second}));
}

TEST_F(WorkerProtocolTest, TwoPausesWithAStopBetweenEachAnswerTheirOwnOpen) {
    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    state.openError = ERROR_ACCESS_DENIED;
    state.holdNextOpen.store(true);

    ThreadCall first([&] { return filter->Pause(); });
    ASSERT_EQ(WaitForSingleObject(state.openEntered, kReturnsMs), WAIT_OBJECT_0);
    ThreadCall stop([&] { return filter->Stop(); });
    ASSERT_TRUE(WaitUntilStopped(dump));
    state.known[1].store(stop.ThreadId());
    state.known[0].store(first.ThreadId());
    ThreadCall second([&] { return filter->Pause(); });
    ASSERT_EQ(WaitForSingleObject(state.strangerSleeps, kReturnsMs), WAIT_OBJECT_0)
        << "the second Pause waits for the first one's worker";
    EXPECT_EQ(second.Result(), E_PENDING) << "no answer before its own open";
    SetEvent(state.openRelease);

    ASSERT_TRUE(first.Wait(kReturnsMs));
    ASSERT_TRUE(second.Wait(kReturnsMs));
    ASSERT_TRUE(stop.Wait(kReturnsMs));
    EXPECT_EQ(first.Result(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(second.Result(), S_OK);
    EXPECT_EQ(stop.Result(), S_OK);
    EXPECT_EQ(state.opens.load(), 2) << "each Pause made its own open";
    EXPECT_TRUE(dump->Output().Running()) << "the second Pause's run is on";

    ASSERT_EQ(filter->Stop(), S_OK);
    const Bytes run = RecordRun(40, 7);
    EXPECT_EQ(dispatch->CloseFile(), S_OK);
    EXPECT_EQ(ReadFileBytes(path), run);
}

TEST_F(WorkerProtocolTest, StopBeforeARunsWorkerIsRefusedReturnsAndTheNextRunIsWhole) {
    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    state.refuseNextThread.store(true);

    ThreadCall pause([&] { return filter->Pause(); });
    ASSERT_EQ(WaitForSingleObject(state.openEntered, kReturnsMs), WAIT_OBJECT_0);
    ThreadCall stop([&] { return filter->Stop(); });
    ASSERT_TRUE(WaitUntilStopped(dump)) << "the Stop ends the run claimed for the Pause";
    SetEvent(state.openRelease);

    ASSERT_TRUE(pause.Wait(kReturnsMs));
    EXPECT_EQ(pause.Result(), E_OUTOFMEMORY);
    ASSERT_TRUE(stop.Wait(kReturnsMs)) << "the Stop waits for a worker that was never made";
    EXPECT_EQ(stop.Result(), S_OK);

    const Bytes run = RecordRun(40, 5);
    EXPECT_EQ(dispatch->CloseFile(), S_OK);
    EXPECT_EQ(ReadFileBytes(path), run);
}

TEST_F(WorkerProtocolTest, WriteThatCompletesAfterTheStallBoundLosesNothing) {
    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    state.slowNextWrite.store(true);

    // More than the ring holds: Receive waits for space, finds the write stalled and cancels it.
    const Bytes run = RecordRun(64, 3);

    EXPECT_EQ(WaitForSingleObject(state.cancelled, 0), WAIT_OBJECT_0) << "the write was cancelled";
    EXPECT_FALSE(dump->Output().WriteFailed());
    EXPECT_EQ(dispatch->CloseFile(), S_OK);
    EXPECT_EQ(ReadFileBytes(path), run);
}

} // namespace
