// File faults met through the module in a real graph: each is reported as documented, leaves what
// was written before it intact and leaves the filter ready for the next file.
#include "tests/reliability/module_dump.h"
#include "tests/support/message_box_watcher.h"
#include "tests/support/message_recorder.h"

#include <evcode.h>
#include <vfwmsgs.h>

#include <functional>
#include <ostream>

namespace {

constexpr UINT kWriteFailed = WM_USER + 17;
constexpr UINT kFailureNotice = WM_APP + 3;
constexpr LONG kErrorId = 42;

std::string SystemText(DWORD error) {
    char* text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                   reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = text ? text : "";
    LocalFree(text);
    return result;
}

class FaultTest : public ModuleGraphTest {
protected:
    // A first file recorded before the fault, checked again after it.
    void RecordEarlierFile() {
        RecordFile(earlier, {earlierBytes});
        ASSERT_EQ(ReadFileBytes(earlier), earlierBytes);
    }
    // After the fault: the earlier file is as it was and a new file records whole.
    void ExpectUsableForTheNextFile() {
        EXPECT_EQ(ReadFileBytes(earlier), earlierBytes) << "the earlier file was touched";
        const std::wstring next = scratch.File(L"next.bin");
        const Bytes a = Pattern(200'000, 7), b = Pattern(3, 8);
        RecordFile(next, {a, b});
        EXPECT_EQ(ReadFileBytes(next), Concatenation({a, b}));
        EXPECT_EQ(dump.BytesWritten(), LONGLONG(a.size() + b.size()));
    }

    const std::wstring earlier = scratch.File(L"earlier.bin");
    const Bytes earlierBytes = Pattern(150'000, 1);
};

// Writes fail with 112 at every piece: each failure is posted, the graph hears of the run's first
// one, the stream is never refused or stalled, and the close meets the device's flush failure,
// shows its text and answers the failed write, so that a host without a window learns of it.
TEST_F(FaultTest, DiskFullMidStreamIsReportedAtEveryPieceAndAtTheClose) {
    MessageBoxWatcher boxes;
    MessageRecorder recorder;
    ASSERT_TRUE(recorder.Hwnd());
    RecordEarlierFile();
    ASSERT_EQ(dump.dispatch->SetErrorWindow(recorder.Hwnd(), kErrorId), S_OK);
    ASSERT_EQ(dump.dispatch3->SetFailureWindow(recorder.Hwnd(), kFailureNotice), S_OK);
    ASSERT_EQ(dump.sink->SetFileName(L"Z:\\dev\\full", nullptr), S_OK);

    ASSERT_EQ(graph.Run(), S_OK);
    DeliverAll({Payload(Pattern(300'000, 2)), Payload(Pattern(5000, 3))});
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(graph.CountEvents(EC_ERRORABORT, 1000), 1) << "once per run, of three failed pieces";
    ASSERT_TRUE(recorder.WaitFor(2, 10'000));
    recorder.Pump(200);
    const std::vector<RecordedMessage>& messages = recorder.Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, kWriteFailed);
    EXPECT_EQ(messages[0].wParam, WPARAM(kErrorId));
    EXPECT_EQ(messages[0].lParam, LPARAM(ERROR_DISK_FULL));
    EXPECT_EQ(messages[1].message, kFailureNotice);
    EXPECT_EQ(messages.size() % 2, 0u) << "both notices for every failing piece";
    EXPECT_EQ(dump.dispatch->AppendData(Pattern(10, 4).data(), 10), E_FAIL)
        << "nothing more goes to a file that failed";

    EXPECT_EQ(dump.dispatch->CloseFile(), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    ASSERT_TRUE(boxes.WaitForCount(1, 20'000)) << "the flush failure is shown";
    EXPECT_EQ(boxes.Texts()[0], SystemText(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(dump.dispatch->CloseFile(), S_OK) << "the file was closed all the same";
    ExpectUsableForTheNextFile();
}

struct OpenFault {
    const char* label;
    std::function<std::wstring(const ScratchFolder&)> name;
    DWORD error;
};

void PrintTo(const OpenFault& fault, std::ostream* out) {
    *out << fault.label;
}

const OpenFault kOpenFaults[] = {
    {"missing folder", [](const ScratchFolder& s) { return s.File(L"none\\x.bin"); },
     ERROR_PATH_NOT_FOUND},
    {"name of a folder", [](const ScratchFolder& s) { return s.Path(); }, ERROR_ACCESS_DENIED},
    {"invalid characters", [](const ScratchFolder& s) { return s.File(L"a<b>.bin"); },
     ERROR_INVALID_NAME},
    {"empty name", [](const ScratchFolder&) { return std::wstring(); }, ERROR_PATH_NOT_FOUND},
};

class OpenFaultTest : public FaultTest, public testing::WithParamInterface<OpenFault> {};

TEST_P(OpenFaultTest, RefusesToRunWithTheSystemsErrorAndCreatesNothing) {
    RecordEarlierFile();
    const std::wstring name = GetParam().name(scratch);
    ASSERT_EQ(dump.sink->SetFileName(name.c_str(), nullptr), S_OK);
    EXPECT_EQ(graph.Run(), HRESULT_FROM_WIN32(GetParam().error));
    EXPECT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(dump.dispatch->CloseFile(), S_OK);
    EXPECT_FALSE(FileExists(scratch.File(L"none")));
    ExpectUsableForTheNextFile();
}

INSTANTIATE_TEST_SUITE_P(Names, OpenFaultTest, testing::ValuesIn(kOpenFaults));

// A Run that the source refuses (its allocator cannot be committed) after VXDump was paused,
// which the runtime's graph does first: the host's stop brings VXDump back to stopped with its
// file closed, and the graph is taken down, which a paused VXDump would hold up for ever.
TEST_F(FaultTest, RunRefusedUpstreamIsUndoneByTheStop) {
    ASSERT_EQ(graph.Graph()->Disconnect(source->OutputPin()), S_OK);
    ASSERT_EQ(graph.Graph()->Disconnect(dump.pin.Get()), S_OK);
    source->SetAllocatorRequest(1 << 20, 1 << 20);
    ASSERT_EQ(graph.ConnectDirect(source->OutputPin(), dump.pin.Get()), S_OK);
    ASSERT_EQ(dump.sink->SetFileName(path.c_str(), nullptr), S_OK);
    EXPECT_EQ(graph.Run(), E_OUTOFMEMORY);
    EXPECT_EQ(graph.Stop(), S_OK);
    FILTER_STATE state = State_Running;
    EXPECT_EQ(dump.filter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(dump.dispatch->CloseFile(), S_OK);
    EXPECT_TRUE(WriteFileBytes(path, {1})) << "the file is still held";
}

// Another handle that holds the file without sharing it for writing keeps the filter out; once it
// lets go, the file is opened and nothing the other handle wrote is lost in Append mode.
TEST_F(FaultTest, FileLockedByAnotherHandleIsRefusedUntilItIsReleased) {
    const Bytes before = Pattern(1000, 5);
    ASSERT_TRUE(WriteFileBytes(path, before));
    HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    ASSERT_EQ(dump.dispatch2->SetOpenMode(2), S_OK);
    ASSERT_EQ(dump.sink->SetFileName(path.c_str(), nullptr), S_OK);

    EXPECT_EQ(graph.Run(), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(dump.dispatch->AppendData(before.data(), 10),
              HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
    CloseHandle(holder);
    EXPECT_EQ(ReadFileBytes(path), before);

    const Bytes after = Pattern(140'000, 6);
    ASSERT_EQ(graph.Run(), S_OK);
    DeliverAll({Payload(after)});
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(dump.dispatch->CloseFile(), S_OK);
    EXPECT_EQ(ReadFileBytes(path), Concatenation({before, after}));
}

// Windows refuses to open a read-only file for writing; Wine, running as root, opens it. Either
// way no byte that was in the file or was streamed to it is lost.
TEST_F(FaultTest, ReadOnlyFileIsEitherRefusedWholeOrAppendedToWhole) {
    RecordEarlierFile();
    const Bytes before = Pattern(5000, 9);
    ASSERT_TRUE(WriteFileBytes(path, before));
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(dump.dispatch2->SetOpenMode(2), S_OK);
    ASSERT_EQ(dump.sink->SetFileName(path.c_str(), nullptr), S_OK);

    const Bytes streamed = Pattern(70'000, 10);
    const HRESULT run = graph.Run();
    if (run == S_OK) {
        DeliverAll({Payload(streamed)});
    } else {
        EXPECT_EQ(run, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    }
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(dump.dispatch->CloseFile(), S_OK);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadFileBytes(path), run == S_OK ? Concatenation({before, streamed}) : before);
    ExpectUsableForTheNextFile();
}

// The filter opens its file without delete sharing, so the file cannot be deleted under it: the
// stream goes on into the same file.
TEST_F(FaultTest, FileDeletedWhileOpenStaysWithTheFilterAndKeepsEveryByte) {
    const Bytes a = Pattern(200'000, 11), b = Pattern(90'000, 12);
    ASSERT_EQ(dump.sink->SetFileName(path.c_str(), nullptr), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    DeliverAll({Payload(a)});

    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    DeliverAll({Payload(b)});
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(dump.dispatch->CloseFile(), S_OK);
    EXPECT_EQ(ReadFileBytes(path), Concatenation({a, b}));
    EXPECT_TRUE(DeleteFileW(path.c_str())) << "closed, the file can go";
}

} // namespace
