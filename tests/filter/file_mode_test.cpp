// File mode through the runtime's filter graph: runs into one file, a Pause that cannot open the
// file, a Run straight from the stopped state, a file named during a run, and the last reference
// released while a writer still runs.
#include "tests/filter/dump_fixture.h"
#include "tests/support/dump_test_access.h"
#include "tests/output/import_patch.h"

#include <vfwmsgs.h>

#include <atomic>
#include <ostream>
#include <thread>

VXDUMP_IMPORT_SLOT(CreateFileW, 28);

namespace {

FILTER_STATE StateOf(IBaseFilter* filter) {
    // Starts as Running, so a GetState that wrote nothing could not pass for State_Stopped.
    FILTER_STATE state = State_Running;
    EXPECT_EQ(filter->GetState(0, &state), S_OK);
    return state;
}

class FileModeTest : public DumpGraphTest {
protected:
    // What a host does before it reads the file.
    Bytes ClosedFile() {
        // Stopping the graph leaves the file open for the next run, so it has to be closed before
        // its content is read.
        EXPECT_EQ(dispatch->CloseFile(), S_OK);
        return ReadFileBytes(path);
    }
};

TEST_F(FileModeTest, RunsOfOneGraphFollowEachOtherInOneFile) {
    // The old content is longer than the 420,001 bytes the three payloads add up to, so a file
    // that was overwritten but not emptied would show a tail of old bytes.
    ASSERT_TRUE(WriteFileBytes(path, Pattern(500'000, 9)));
    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    const Bytes a = Pattern(200'000, 1), b = Pattern(70'000, 2), c = Pattern(150'001, 3);

    ASSERT_EQ(graph.Run(), S_OK);
    DeliverAll({Payload(a), Payload(b, true)});
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_FALSE(dump->Output().Running());
    // The second Pause has to start a writer again, yet continue in the file that is still open: c
    // lands behind a and b, and the byte count spans both runs.
    ASSERT_EQ(graph.Pause(), S_OK);
    EXPECT_TRUE(dump->Output().Running());
    ASSERT_EQ(graph.Run(), S_OK);
    DeliverAll({Payload(c)});
    ASSERT_EQ(graph.Stop(), S_OK);

    LONGLONG written = 0;
    EXPECT_EQ(dispatch3->GetBytesWritten(&written), S_OK);
    EXPECT_EQ(written, LONGLONG(a.size() + b.size() + c.size()));
    EXPECT_EQ(ClosedFile(), Concatenation({a, b, c})) << "emptied once, then continued";
}

struct UnopenableCase {
    const char* label;
    std::wstring name;   // relative to the scratch folder, or a full path
    HRESULT pauseResult; // what the graph is told
    bool makeFolder;     // what makes the name usable afterwards
};

// googletest finds this overload by the argument's type and prints the label for a parameter
// instead of its raw bytes.
void PrintTo(const UnopenableCase& c, std::ostream* out) {
    *out << c.label;
}

class UnopenableFileTest : public FileModeTest,
                           public testing::WithParamInterface<UnopenableCase> {};

TEST_P(UnopenableFileTest, FailsThePauseAndLeavesEveryStateUntilALaterPauseOpensIt) {
    const UnopenableCase& c = GetParam();
    // A case that makes its folder later gets a path inside the scratch folder, where the folder
    // is still missing; the other case brings a full path.
    const std::wstring name = c.makeFolder ? scratch.File(c.name) : c.name;
    ASSERT_EQ(sink->SetFileName(name.c_str(), nullptr), S_OK);

    EXPECT_EQ(graph.Run(), c.pauseResult) << "the graph refuses to run";
    EXPECT_EQ(graph.Stop(), S_OK);
    // The Stop before this puts the graph back to stopped, so the Pause asks the filter to open
    // the file again and must report the same error as the Run did.
    EXPECT_EQ(graph.Pause(), c.pauseResult);
    EXPECT_EQ(StateOf(filter.Get()), State_Stopped);
    // Asked directly, without the graph between, the filter gives the same error and stays
    // stopped.
    EXPECT_EQ(filter->Pause(), c.pauseResult);
    EXPECT_EQ(StateOf(filter.Get()), State_Stopped);
    // runState is 0 in a new object, 2 after a Pause that succeeds and 1 after a Stop. Here it has
    // to be back at 1, with no writer and no handle left from the refused attempts.
    EXPECT_EQ(CDumpTestAccess::Stream(*dump).runState.load(), 1);
    EXPECT_FALSE(dump->Output().Running());
    EXPECT_EQ(CDumpTestAccess::File(*dump).load(), INVALID_HANDLE_VALUE);
    ASSERT_EQ(graph.Stop(), S_OK);

    std::wstring usable = path;
    // With the folder in place the same name opens without another SetFileName, which shows that
    // the failure is not remembered. The overlong name can't be made usable, so that case names a
    // new file.
    if (c.makeFolder) {
        ASSERT_TRUE(CreateDirectoryW(scratch.File(L"missing").c_str(), nullptr));
        usable = name;
    } else {
        ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    }
    const Bytes payload = Pattern(1000, 4);
    ASSERT_EQ(graph.Run(), S_OK);
    DeliverAll({Payload(payload)});
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(dispatch->CloseFile(), S_OK);
    EXPECT_EQ(ReadFileBytes(usable), payload);
}

// The first name is 3 characters of drive prefix plus 257 letters, 260 in all, so with its
// terminator it is one longer than MAX_PATH allows.
INSTANTIATE_TEST_SUITE_P(
    Names, UnopenableFileTest,
    testing::Values(UnopenableCase{"name of 260 characters", L"Z:\\" + std::wstring(257, L'n'),
                                   HRESULT_FROM_WIN32(ERROR_INVALID_NAME), false},
                    UnopenableCase{"missing folder", L"missing\\out.bin",
                                   HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), true}));

// Every run without a name behaves as the first: a missing name is not a file that fails to open.
TEST_F(FileModeTest, PauseWithNoFileNamedOpensNothingAndDropsTheSamplesInEveryRun) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(graph.Pause(), S_OK);
        // The filter counts as paused although there is neither a writer nor a file.
        EXPECT_EQ(CDumpTestAccess::Stream(*dump).runState.load(), 2);
        EXPECT_FALSE(dump->Output().Running());
        EXPECT_EQ(CDumpTestAccess::File(*dump).load(), INVALID_HANDLE_VALUE);
        ASSERT_EQ(graph.Run(), S_OK);
        // DeliverAll expects S_OK by default: samples without a file to go to are accepted, not
        // refused, and the byte count stays 0 over the three runs.
        DeliverAll({Payload(Pattern(3000, 5))});
        EXPECT_EQ(graph.Stop(), S_OK);
        EXPECT_EQ(CDumpTestAccess::Stream(*dump).runState.load(), 1);
    }
    EXPECT_EQ(dump->Output().BytesWritten(), 0);
}

// Set right after the patch goes in, before a file is named or the host thread starts; a patched
// call ahead of that would go through a null pointer.
decltype(&CreateFileW) realCreateFile;

HANDLE WINAPI SlowCreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                             DWORD disposition, DWORD flags, HANDLE model) {
    const HANDLE file = realCreateFile(name, access, share, nullptr, disposition, flags, model);
    // Sleeping after the open, not before it, means that the file is already open for 2 ms while
    // the caller still has no handle to it.
    Sleep(2);
    return file;
}

// A host thread closing the file and appending to it while the graph pauses and stops: every
// Pause that succeeds has the file open with its writer, and every accepted sample is in the file.
TEST_F(FileModeTest, CloseAndAppendFromAnotherThreadNeverLeaveAPauseWithoutItsFile) {
    constexpr int kCycles = 100;
    // Opens that take a while, so that the host thread is waiting for the file lock when the
    // open ends.
    ScopedImportPatch slowOpens(&importSlot_CreateFileW, SlowCreateFile);
    realCreateFile = slowOpens.Original();
    // The host's CloseFile makes later Pauses open the file again, and the payloads of earlier
    // cycles must survive that. A new object has mode 1.
    ASSERT_EQ(dispatch2->SetOpenMode(2), S_OK);
    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int call = 0; !done.load(); ++call) {
            // The results are ignored, as they depend on where the graph is at that moment. Calls
            // 0, 8, 16 and so on are followed by an append of no bytes, which takes the append
            // path without changing the expected content.
            dispatch->CloseFile();
            if (call % 8 == 0) {
                dispatch->AppendData(nullptr, 0);
            }
        }
    });
    Bytes expected;
    int unopened = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        ASSERT_EQ(graph.Pause(), S_OK);
        // Counted rather than asserted, so the remaining cycles still run and the total tells how
        // often a Pause succeeded without its handle or its writer.
        unopened += CDumpTestAccess::File(*dump).load() == INVALID_HANDLE_VALUE ||
                    !dump->Output().Running();
        const Bytes payload = Pattern(100, BYTE(cycle));
        // A payload is expected in the file if Receive took it. A refused one is left out, so
        // finding it in the file would fail the final comparison.
        if (source->Deliver(Payload(payload)) == S_OK) {
            expected.insert(expected.end(), payload.begin(), payload.end());
        }
        ASSERT_EQ(graph.Stop(), S_OK);
    }
    // The host loop ends on this flag, so it has to be set before the join. After the join no
    // other thread can close or append while the file is read.
    done.store(true);
    host.join();

    EXPECT_EQ(unopened, 0);
    EXPECT_EQ(ClosedFile(), expected);
}

TEST_F(FileModeTest, RunStraightFromTheStoppedStateWritesEverySample) {
    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    ComPtr<IMediaFilter> graphFilter;
    ASSERT_EQ(graph.Graph()->QueryInterface(IID_PPV_ARGS(&graphFilter)), S_OK);
    const Bytes a = Pattern(150'000, 6), b = Pattern(20'000, 7);

    // Run goes to the graph's IMediaFilter with no Pause by the test before it; the file and the
    // writer must be there all the same when the first sample arrives. A start time of 0 means as
    // soon as possible.
    ASSERT_EQ(graphFilter->Run(0), S_OK);
    EXPECT_EQ(StateOf(filter.Get()), State_Running);
    EXPECT_TRUE(dump->Output().Running());
    DeliverAll({Payload(a), Payload(b)});
    ASSERT_EQ(graph.Stop(), S_OK);

    EXPECT_EQ(ClosedFile(), Concatenation({a, b}));
}

TEST_F(FileModeTest, FileNamedDuringARunPausesDeliveryAndKeepsTheOneWriterAndItsFile) {
    const std::wstring other = scratch.File(L"other.bin");
    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    const Bytes before = Pattern(140'000, 1), during = Pattern(9000, 2), after = Pattern(5000, 3);
    ASSERT_EQ(graph.Run(), S_OK);
    // Taken before the new name is set, so that the same id after the Pause proves that the first
    // writer carried on.
    const DWORD writer = dump->Output().WriterThreadId();
    DeliverAll({Payload(before)});

    // From here until the next Pause samples are accepted but not written: the 9,000 bytes of
    // "during" reach neither file. The Pause resumes delivery into the file that was already open.
    ASSERT_EQ(sink->SetFileName(other.c_str(), nullptr), S_OK);
    DeliverAll({Payload(during)});
    ASSERT_EQ(graph.Pause(), S_OK);
    EXPECT_EQ(dump->Output().WriterThreadId(), writer) << "no second writer";
    ASSERT_EQ(graph.Run(), S_OK);
    DeliverAll({Payload(after)});
    ASSERT_EQ(graph.Stop(), S_OK);

    EXPECT_EQ(ClosedFile(), Concatenation({before, after}));
    EXPECT_FALSE(FileExists(other)) << "the new name waits until the open file is closed";
}

TEST_F(FileModeTest, EndOfStreamOnlyCompletesTheGraph) {
    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    const Bytes payload = Pattern(5000, 8);
    ASSERT_EQ(graph.Run(), S_OK);
    DeliverAll({Payload(payload)});
    EXPECT_EQ(source->DeliverEndOfStream(), S_OK);
    // The graph completes once its renderer has reported the end of the stream; without that
    // report this wait would run into its 10 seconds.
    EXPECT_EQ(graph.WaitForComplete(10'000), S_OK);
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(ClosedFile(), payload);
}

TEST_F(DumpTest, LastReleaseAfterARunClosesTheFile) {
    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    {
        // The graph and the source live in a block of their own, so their references to the filter
        // are gone before ReleaseDump and the test's reference is really the last.
        TestGraph graph;
        ComPtr<PushSource> source = PushSource::Create();
        ASSERT_EQ(graph.AddFilter(source->Filter(), L"Source"), S_OK);
        ASSERT_EQ(graph.AddFilter(filter.Get(), L"Dump"), S_OK);
        ASSERT_EQ(graph.ConnectDirect(source->OutputPin(), pin.Get()), S_OK);
        ASSERT_EQ(graph.Run(), S_OK);
        EXPECT_EQ(source->Deliver(Payload(Pattern(1000, 1))), S_OK);
        ASSERT_EQ(graph.Stop(), S_OK);
    }
    ReleaseDump();

    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
    // A share mode of 0 makes the open fail while another handle to the file exists, so success
    // proves that the destructor closed it. No CloseFile was called.
    const HANDLE exclusive =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(exclusive, INVALID_HANDLE_VALUE) << "the file is still open";
    // Closed before the read below, which this exclusive handle would otherwise lock out.
    CloseHandle(exclusive);
    EXPECT_EQ(ReadFileBytes(path), Pattern(1000, 1));
}

// Paused without a graph and never stopped: only the last Release can end its writer.
TEST_F(DumpTest, LastReleaseDuringARunWritesWhatTheRingHoldsAndEndsTheWriter) {
    ComPtr<PushSource> source = PushSource::Create();
    source->SetAllocatorRequest(2, 1 << 20);
    ASSERT_EQ(source->OutputPin()->Connect(pin.Get(), nullptr), S_OK);
    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    // The receiving filter is paused before the source, so it is ready when samples start to flow.
    ASSERT_EQ(filter->Pause(), S_OK);
    ASSERT_EQ(source->Filter()->Pause(), S_OK);
    const Bytes a = Pattern(300'000, 1), b = Pattern(1234, 2);
    EXPECT_EQ(source->Deliver(Payload(a)), S_OK);
    EXPECT_EQ(source->Deliver(Payload(b)), S_OK);
    // Opened while the writer is known to run: a handle stays valid after its thread ends, whereas
    // the id could then be given to another thread.
    const HANDLE writer = OpenThread(SYNCHRONIZE, FALSE, dump->Output().WriterThreadId());
    ASSERT_NE(writer, nullptr);
    // Stopping and disconnecting the source drops its hold on the pin, while the dump filter
    // itself stays paused with its writer running.
    ASSERT_EQ(source->Filter()->Stop(), S_OK);
    ASSERT_EQ(source->OutputPin()->Disconnect(), S_OK);

    ReleaseDump();

    // A timeout of 0 demands that the writer has ended by the time ReleaseDump returns, not some
    // time later.
    EXPECT_EQ(WaitForSingleObject(writer, 0), WAIT_OBJECT_0) << "the writer has ended";
    CloseHandle(writer);
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
    EXPECT_EQ(ReadFileBytes(path), Concatenation({a, b}));
    const HANDLE exclusive =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(exclusive, INVALID_HANDLE_VALUE) << "the file is still open";
    CloseHandle(exclusive);
}

} // namespace
