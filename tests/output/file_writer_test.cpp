#include "tests/output/import_patch.h"
#include "tests/support/dump_test_access.h"
#include "tests/output/output_helpers.h"
#include "tests/support/message_box_watcher.h"
#include "tests/support/message_recorder.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>
#include <vfwmsgs.h>

#include <algorithm>
#include <atomic>
#include <thread>

// These slots are what ScopedImportPatch redirects below. The numbers equal the argument bytes on
// 32-bit Windows: five arguments of 4 bytes make 20, seven make 28, one makes 4.
VXDUMP_IMPORT_SLOT(WriteFile, 20);
VXDUMP_IMPORT_SLOT(CreateFileW, 28);
VXDUMP_IMPORT_SLOT(FlushFileBuffers, 4);

namespace {

// The size of one whole write, 128 KiB. The limit and failure tests count in these pieces, so
// their expected numbers depend on it.
constexpr int kPiece = 131072;
// An HRESULT: the plain code 123 would read as success.
constexpr HRESULT kNoUsableName = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
// The three message numbers must differ, since the tests tell the notices apart by them.
constexpr UINT kWriteFailed = WM_USER + 17;
constexpr UINT kFailureNotice = WM_APP + 1;
constexpr UINT kSizeLimitNotice = WM_APP + 2;
constexpr DWORD kMessageWaitMs = 5000;
constexpr DWORD kBoxWaitMs = 20000;
// Reaches the Linux device /dev/full through Wine's Z: drive: it opens normally, but writes to it
// fail with ERROR_DISK_FULL.
const wchar_t kFullDevice[] = L"Z:\\dev\\full";

class FileWriterTest : public testing::Test {
protected:
    // The constructor of dump reports through created, and a fatal assertion can stop the test
    // only from SetUp onwards, not from a member initialiser.
    void SetUp() override { ASSERT_EQ(created, S_OK); }

    // A failed assertion here leaves only this helper; the calling test carries on.
    void Name(const std::wstring& path) {
        ASSERT_EQ(CDumpTestAccess::FileName(dump).Set(path.c_str()), S_OK);
    }

    // Both kinds of notice go to one window, so that a recorder sees them in the order they were
    // posted. The negative id shows that its sign survives the widening to WPARAM.
    void ReportFailuresTo(HWND window) {
        CDumpTestAccess::Settings(dump).errorWindow = window;
        CDumpTestAccess::Settings(dump).errorId = -5;
        CDumpTestAccess::Settings(dump).failureWindow = window;
        CDumpTestAccess::Settings(dump).failureMessage = kFailureNotice;
    }

    // The order of these members matters. path is built from scratch, and created must be
    // initialised before dump, whose constructor may write to it. Destruction runs backwards, so
    // dump goes before the scratch folder.
    ScratchFolder scratch;
    std::wstring path = scratch.File(L"out.bin");
    HRESULT created = S_OK;
    CDump dump{nullptr, &created};
};

// Checks one failure's pair of notices, starting at index at: first the one with the id and the
// system error code, then the plain one with both parameters zero. The size check comes first
// because the indexing below has no bounds check.
void ExpectFailureNotices(const std::vector<RecordedMessage>& messages, size_t at, DWORD error) {
    ASSERT_GE(messages.size(), at + 2);
    EXPECT_EQ(messages[at].message, kWriteFailed);
    EXPECT_EQ(messages[at].wParam, WPARAM(LONG_PTR(-5)));
    EXPECT_EQ(messages[at].lParam, LPARAM(error));
    EXPECT_EQ(messages[at + 1].message, kFailureNotice);
    EXPECT_EQ(messages[at + 1].wParam, 0u);
    EXPECT_EQ(messages[at + 1].lParam, 0);
}

using Bytes = std::vector<BYTE>;

// first is taken by value, so the caller's vector stays unchanged.
Bytes Concat(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

struct OpenModeCase {
    const char* name;
    LONG mode;
    // Computes the whole file content expected after the run from what was there before and what
    // was written.
    Bytes (*expected)(const Bytes& existing, const Bytes& payload);
};

// GoogleTest finds this overload by argument type and prints the name instead of the raw bytes of
// the struct.
void PrintTo(const OpenModeCase& c, std::ostream* out) {
    *out << c.name;
}

const OpenModeCase kOpenModes[] = {
    {"NewEmptiesTheFile", 1, [](const Bytes&, const Bytes& payload) { return payload; }},
    {"AppendWritesAtTheEnd", 2,
     [](const Bytes& existing, const Bytes& payload) { return Concat(existing, payload); }},
    {"OtherModesOverwriteFromTheStartWithoutTruncating", 3,
     [](const Bytes& existing, const Bytes& payload) {
         Bytes result = payload;
         // existing must be at least as long as payload. With 50000 old bytes and 20000 new ones,
         // the last 30000 old bytes remain.
         result.insert(result.end(), existing.begin() + payload.size(), existing.end());
         return result;
     }},
};

class OpenModeTest : public FileWriterTest, public testing::WithParamInterface<OpenModeCase> {};

// The old content is a constant 0xEE and longer than the payload, so that truncating, appending
// and overwriting leave three different files.
TEST_P(OpenModeTest, ExistingFileIsWrittenAsTheModeSays) {
    const Bytes existing(50000, 0xEE);
    const Bytes payload = PatternBytes(20000);
    ASSERT_TRUE(WriteFileBytes(path, existing));
    Name(path);
    CDumpTestAccess::Settings(dump).openMode = GetParam().mode;

    ASSERT_EQ(OpenFileOnly(dump), S_OK);
    RunWriter(dump, payload);
    ASSERT_EQ(dump.CloseFile(), S_OK);

    EXPECT_EQ(ReadFileBytes(path), GetParam().expected(existing, payload));
    // The count covers the 20000 bytes of this run alone, also when they are appended to 50000
    // older ones.
    EXPECT_EQ(dump.Output().BytesWritten(), LONGLONG(payload.size()));
}

INSTANTIATE_TEST_SUITE_P(Modes, OpenModeTest, testing::ValuesIn(kOpenModes),
                         [](const testing::TestParamInfo<OpenModeCase>& info) {
                             // The name becomes part of the test's name, so it has to consist of
                             // letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// Opening again without a close in between keeps both file and position. The second block takes up
// the pattern at offset 300000, so the result must equal one unbroken pattern of 500000 bytes; a
// gap, an overlap or a truncation would show. The byte count also runs on across both runs.
TEST_F(FileWriterTest, SecondRunContinuesTheFileThatTheFirstLeftOpen) {
    const Bytes first = PatternBytes(300000);
    const Bytes second = PatternBytes(200000, first.size());
    Name(path);

    ASSERT_EQ(OpenFileOnly(dump), S_OK);
    RunWriter(dump, first);
    ASSERT_EQ(OpenFileOnly(dump), S_OK);
    RunWriter(dump, second);
    ASSERT_EQ(dump.CloseFile(), S_OK);

    EXPECT_EQ(ReadFileBytes(path), PatternBytes(first.size() + second.size()));
    EXPECT_EQ(dump.Output().BytesWritten(), LONGLONG(first.size() + second.size()));
}

TEST_F(FileWriterTest, OpenWithoutANameOpensNothingAndOneThatDoesNotFitGives8007007B) {
    EXPECT_EQ(OpenFileOnly(dump), S_OK);
    EXPECT_EQ(CDumpTestAccess::File(dump).load(), INVALID_HANDLE_VALUE);

    const std::wstring folder = scratch.Path() + L"\\";
    // Folder and leaf together make exactly MAX_PATH characters, which leaves no room for the
    // terminating null. Setting such a name succeeds; it is the open that refuses it. One
    // character less, below, fits.
    Name(folder + std::wstring(MAX_PATH - folder.size(), L'n'));
    EXPECT_EQ(OpenFileOnly(dump), kNoUsableName);
    EXPECT_EQ(CDumpTestAccess::File(dump).load(), INVALID_HANDLE_VALUE);

    Name(folder + std::wstring(MAX_PATH - 1 - folder.size(), L'n'));
    EXPECT_EQ(OpenFileOnly(dump), S_OK);
}

TEST_F(FileWriterTest, OpenThatFailsGivesTheSystemsErrorAndLeavesTheFileClosed) {
    Name(scratch.File(L"missing\\out.bin"));

    EXPECT_EQ(OpenFileOnly(dump), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(CDumpTestAccess::File(dump).load(), INVALID_HANDLE_VALUE);
}

// The folder is listed instead of just opening the file by name, because a name damaged by
// conversion would then appear as a different entry.
TEST_F(FileWriterTest, NameOutsideTheAnsiCodePageOpensThatVeryFile) {
    const std::wstring leaf = L"\x0444\x0430\x0439\x043B-\x6587\x4EF6.bin";
    const Bytes payload = PatternBytes(1000);
    Name(scratch.File(leaf));

    ASSERT_EQ(OpenFileOnly(dump), S_OK);
    RunWriter(dump, payload);
    ASSERT_EQ(dump.CloseFile(), S_OK);

    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(scratch.File(L"*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    std::vector<std::wstring> names;
    do {
        // Skips the entries for the folder itself and its parent.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            names.push_back(found.cFileName);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    EXPECT_EQ(names, std::vector<std::wstring>{leaf});
    EXPECT_EQ(ReadFileBytes(scratch.File(leaf)), payload);
}

// For the limit 1000000, seven pieces make 917504 and fit, while the eighth would bring the total
// to 1048576. With 917503, one byte short of seven pieces, the seventh is already refused and six
// remain.
struct SizeLimitCase {
    const char* name;
    LONGLONG limit;
    int piecesWritten; // the whole pieces that fit within the limit
};

void PrintTo(const SizeLimitCase& c, std::ostream* out) {
    *out << c.name;
}

// The limit is on what has been offered: a piece that brings the total to the limit exactly is
// still within it, and only one that goes past it is refused.
const SizeLimitCase kSizeLimits[] = {
    {"BetweenPieceBoundaries", 1000000, 7}, {"OnAPieceBoundary", 7 * kPiece, 7},
    {"OnTheFirstPiecesEnd", kPiece, 1},     {"OneByteShortOfABoundary", 7 * kPiece - 1, 6},
    {"InsideTheFirstPiece", 1000, 0},
};

class SizeLimitTest : public FileWriterTest, public testing::WithParamInterface<SizeLimitCase> {};

TEST_P(SizeLimitTest, RefusesWholePiecesFromThePieceThatPassesItAndTellsOnce) {
    MessageRecorder recorder;
    CDumpTestAccess::Settings(dump).sizeLimitWindow = recorder.Hwnd();
    CDumpTestAccess::Settings(dump).sizeLimitMessage = kSizeLimitNotice;
    CDumpTestAccess::Settings(dump).sizeLimit = GetParam().limit;
    const Bytes stream = PatternBytes(12 * kPiece);
    Name(path);

    ASSERT_EQ(OpenFileOnly(dump), S_OK);
    RunWriter(dump, stream);
    // The count includes refused pieces, so it reaches twelve pieces whatever the limit.
    EXPECT_EQ(dump.Output().BytesWritten(), 12 * kPiece);
    // One more piece, handed over directly, shows the return code that the writer's own calls do
    // not expose, and the count grows by it as well.
    EXPECT_EQ(CDumpTestAccess::WriteFileData(dump, stream.data(), kPiece), E_FAIL);
    EXPECT_EQ(dump.Output().BytesWritten(), 13 * kPiece);
    ASSERT_EQ(dump.CloseFile(), S_OK);

    const Bytes written = ReadFileBytes(path);
    EXPECT_EQ(written.size(), size_t(GetParam().piecesWritten) * kPiece);
    EXPECT_TRUE(written == PatternBytes(written.size())) << "the pieces written are the first";
    // Pumping for a while gives surplus notices time to arrive. With seven pieces written, six are
    // refused, counting the direct one, yet a single notice is expected.
    recorder.Pump(200);
    ASSERT_EQ(recorder.Messages().size(), 1u);
    EXPECT_EQ(recorder.Messages()[0].message, kSizeLimitNotice);
    EXPECT_EQ(recorder.Messages()[0].wParam, 0u);
    EXPECT_EQ(recorder.Messages()[0].lParam, 0);
    // Reaching the limit does not count as a failed write.
    EXPECT_FALSE(dump.Output().WriteFailed());
}

INSTANTIATE_TEST_SUITE_P(Limits, SizeLimitTest, testing::ValuesIn(kSizeLimits),
                         [](const testing::TestParamInfo<SizeLimitCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(FileWriterTest, WriteToAFullDevicePostsBothNoticesAndGivesTheError) {
    MessageRecorder recorder;
    ReportFailuresTo(recorder.Hwnd());
    Name(kFullDevice);
    ASSERT_EQ(OpenFileOnly(dump), S_OK);
    const Bytes piece = PatternBytes(kPiece);

    // This is the disk-full error as an HRESULT: ERROR_DISK_FULL is 112, or 0x70.
    EXPECT_EQ(CDumpTestAccess::WriteFileData(dump, piece.data(), kPiece), HRESULT(0x80070070));

    EXPECT_TRUE(dump.Output().WriteFailed());
    ASSERT_TRUE(recorder.WaitFor(2, kMessageWaitMs));
    ExpectFailureNotices(recorder.Messages(), 0, ERROR_DISK_FULL);
    // CloseFile is avoided here because its flush fails on this device and brings up a message
    // box.
    DropFile(dump);
}

// The data splits into two whole pieces and a rest of 1000 bytes. All three writes fail and post
// two notices each, hence six messages. One failure therefore does not keep the writer from trying
// the remaining data.
TEST_F(FileWriterTest, StreamedWritesThatFailAreEachReportedWhileTheRingDrains) {
    MessageRecorder recorder;
    ReportFailuresTo(recorder.Hwnd());
    Name(kFullDevice);
    ASSERT_EQ(OpenFileOnly(dump), S_OK);

    RunWriter(dump, PatternBytes(2 * kPiece + 1000));

    ASSERT_TRUE(recorder.WaitFor(6, kMessageWaitMs));
    for (size_t at = 0; at < 6; at += 2) {
        ExpectFailureNotices(recorder.Messages(), at, ERROR_DISK_FULL);
    }
    // Bytes are counted although none of them reached the device.
    EXPECT_EQ(dump.Output().BytesWritten(), 2 * kPiece + 1000);
    DropFile(dump);
}

// The replacement is a plain function and cannot capture anything, so the real function and the
// call counter are globals that the test sets before writing.
decltype(&WriteFile) realWriteFile;
int shortWriteCalls;

// Really writes, but at most 10000 bytes per call, and reports that smaller number as a success.
BOOL WINAPI ShortWriteFile(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written,
                           LPOVERLAPPED overlapped) {
    ++shortWriteCalls;
    return realWriteFile(file, bytes, std::min<DWORD>(count, 10000), written, overlapped);
}

TEST_F(FileWriterTest, ShortWritesGoOnWithTheRest) {
    ScopedImportPatch shortWrites(&importSlot_WriteFile, ShortWriteFile);
    realWriteFile = shortWrites.Original();
    shortWriteCalls = 0;
    const Bytes payload = PatternBytes(35000);
    Name(path);
    ASSERT_EQ(OpenFileOnly(dump), S_OK);

    EXPECT_EQ(CDumpTestAccess::WriteFileData(dump, payload.data(), int(payload.size())), S_OK);

    // 35000 bytes take three calls of 10000 and a last one of 5000.
    EXPECT_EQ(shortWriteCalls, 4);
    ASSERT_EQ(dump.CloseFile(), S_OK);
    EXPECT_EQ(ReadFileBytes(path), payload);
    EXPECT_FALSE(dump.Output().WriteFailed());
}

// The first two writes fail, each with an error of its own; the rest are made.
std::atomic<int> writesMade{0};

BOOL WINAPI WriteFailingTwiceDifferently(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written,
                                         LPOVERLAPPED overlapped) {
    switch (writesMade.fetch_add(1)) {
    case 0:
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    case 1:
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return realWriteFile(file, bytes, count, written, overlapped);
}

TEST_F(FileWriterTest, CloseAfterWritesFailingWithDifferentErrorsGivesTheFirstOnesError) {
    ScopedImportPatch failing(&importSlot_WriteFile, WriteFailingTwiceDifferently);
    realWriteFile = failing.Original();
    writesMade = 0;
    Name(path);
    ASSERT_EQ(OpenFileOnly(dump), S_OK);

    RunWriter(dump, PatternBytes(3 * kPiece));

    EXPECT_EQ(writesMade.load(), 3);
    EXPECT_EQ(dump.CloseFile(), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(ReadFileBytes(path), PatternBytes(kPiece, 2 * kPiece)) << "the last piece is written";
}

// A write can succeed and still report zero bytes. Carrying on with the rest would then never end,
// so this case has to become an error of its own.
TEST_F(FileWriterTest, WriteThatMakesNoProgressIsAWriteFault) {
    // A non-blocking pipe whose buffer cannot take the bytes accepts none of them.
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 4096));
    DWORD mode = PIPE_NOWAIT;
    // Without this mode the write would block, since nothing reads from the pipe.
    ASSERT_TRUE(SetNamedPipeHandleState(writer, &mode, nullptr, nullptr));
    MessageRecorder recorder;
    ReportFailuresTo(recorder.Hwnd());
    // The handle is put in place directly, bypassing the open. The test itself closes only the
    // reading end afterwards.
    CDumpTestAccess::File(dump) = writer;
    const Bytes payload = PatternBytes(8192);

    EXPECT_EQ(CDumpTestAccess::WriteFileData(dump, payload.data(), int(payload.size())),
              HRESULT_FROM_WIN32(ERROR_WRITE_FAULT));

    EXPECT_TRUE(dump.Output().WriteFailed());
    ASSERT_TRUE(recorder.WaitFor(2, kMessageWaitMs));
    ExpectFailureNotices(recorder.Messages(), 0, ERROR_WRITE_FAULT);
    DropFile(dump);
    CloseHandle(reader);
}

// The system may fail a call without setting a code; HRESULT_FROM_WIN32(0) would be S_OK.
TEST_F(FileWriterTest, FailuresWithoutASystemCodeAreEFail) {
    Name(path);
    {
        ScopedImportPatch failing(
            &importSlot_CreateFileW,
            [](LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) -> HANDLE {
                // Clears any code left by an earlier call, so that the failure really comes
                // without one.
                SetLastError(0);
                return INVALID_HANDLE_VALUE;
            });
        EXPECT_EQ(OpenFileOnly(dump), E_FAIL);
        EXPECT_EQ(CDumpTestAccess::File(dump).load(), INVALID_HANDLE_VALUE);
    }
    // The patch has ended with its block, so this open reaches the system and gives the next half
    // a real file.
    ASSERT_EQ(OpenFileOnly(dump), S_OK);
    MessageRecorder recorder;
    ReportFailuresTo(recorder.Hwnd());
    const Bytes payload = PatternBytes(100);
    {
        ScopedImportPatch failing(&importSlot_WriteFile,
                                  [](HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) -> BOOL {
                                      SetLastError(0);
                                      return FALSE;
                                  });
        EXPECT_EQ(CDumpTestAccess::WriteFileData(dump, payload.data(), int(payload.size())),
                  E_FAIL);
    }
    EXPECT_TRUE(dump.Output().WriteFailed());
    ASSERT_TRUE(recorder.WaitFor(2, kMessageWaitMs));
    // The notice carries the raw code 0, although the call itself returned E_FAIL.
    ExpectFailureNotices(recorder.Messages(), 0, 0);
    DropFile(dump);
}

BOOL WINAPI FlushFailingWithDiskFull(HANDLE) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

// The write itself is real and only the flush is replaced. The ten bytes are thus in the file and
// the handle is closed, yet the caller gets the flush's error and a message box appears.
TEST_F(FileWriterTest, AppendWhoseFlushFailsAfterAGoodWriteGivesTheFlushsError) {
    const Bytes existing = PatternBytes(100), bytes = PatternBytes(10, 100);
    ASSERT_TRUE(WriteFileBytes(path, existing));
    Name(path);
    // The watcher has to exist before the call that shows the box.
    MessageBoxWatcher watcher;
    HRESULT appended = S_OK;
    {
        ScopedImportPatch failing(&importSlot_FlushFileBuffers, FlushFailingWithDiskFull);
        appended = dump.AppendData(bytes.data(), LONG(bytes.size()));
    }
    EXPECT_EQ(appended, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    ASSERT_TRUE(watcher.WaitForCount(1, kBoxWaitMs));
    EXPECT_EQ(CDumpTestAccess::File(dump).load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadFileBytes(path), Concat(existing, bytes));
}

TEST_F(FileWriterTest, FlushFailureShowsTheSystemsTextAndStillCloses) {
    Name(kFullDevice);
    ASSERT_EQ(OpenFileOnly(dump), S_OK);
    MessageBoxWatcher watcher;

    // This device can be opened but not flushed, and the flush's error becomes the result of the
    // close.
    EXPECT_EQ(dump.CloseFile(), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));

    ASSERT_TRUE(watcher.WaitForCount(1, kBoxWaitMs));
    EXPECT_EQ(watcher.Texts(), std::vector<std::string>{SystemText(ERROR_INVALID_PARAMETER)});
    EXPECT_EQ(CDumpTestAccess::File(dump).load(), INVALID_HANDLE_VALUE);
    // The failed close has already cleared the handle, so a second one finds nothing to do,
    // succeeds and shows no further box.
    EXPECT_EQ(dump.CloseFile(), S_OK);
    EXPECT_EQ(watcher.Texts().size(), 1u);
}

TEST_F(FileWriterTest, CloseFailureShowsItsTextAndGivesEFail) {
    // No real handle fails to close: a value that names no handle does, and
    // its flush fails first.
    CDumpTestAccess::File(dump) = reinterpret_cast<HANDLE>(ULONG_PTR(0x3FFFFFFC));
    MessageBoxWatcher watcher;

    // Flush and close both fail with the invalid handle error and show a box each, which is why
    // the same text is expected twice. The result is the close's E_FAIL and not the flush's code.
    EXPECT_EQ(dump.CloseFile(), E_FAIL);

    ASSERT_TRUE(watcher.WaitForCount(2, kBoxWaitMs));
    const std::string invalidHandle = SystemText(ERROR_INVALID_HANDLE);
    EXPECT_EQ(watcher.Texts(), (std::vector<std::string>{invalidHandle, invalidHandle}));
    EXPECT_EQ(CDumpTestAccess::File(dump).load(), INVALID_HANDLE_VALUE);
}

// Appending reports a missing name as an error, whereas a plain open without a name returns S_OK.
TEST_F(FileWriterTest, AppendBeforeAnyNameGives8007007BAndOpensNothing) {
    const Bytes bytes = PatternBytes(10);

    EXPECT_EQ(dump.AppendData(bytes.data(), LONG(bytes.size())), kNoUsableName);

    EXPECT_EQ(CDumpTestAccess::File(dump).load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(dump.Output().BytesWritten(), 0);
}

struct BadAppendCase {
    const char* name;
    // Chooses between a null pointer and a valid buffer of ten bytes, so that a case has just one
    // bad argument.
    bool nullBytes;
    LONG count;
    HRESULT expected;
};

void PrintTo(const BadAppendCase& c, std::ostream* out) {
    *out << c.name;
}

const BadAppendCase kBadAppends[] = {
    {"NegativeCount", false, -1, E_INVALIDARG},
    {"NullBytes", true, 10, E_POINTER},
};

class BadAppendTest : public FileWriterTest, public testing::WithParamInterface<BadAppendCase> {};

// The arguments are checked before the file is touched: no handle is left, nothing is counted and
// the old content stays.
TEST_P(BadAppendTest, IsRefusedWithoutOpeningOrWriting) {
    const Bytes existing = PatternBytes(100);
    ASSERT_TRUE(WriteFileBytes(path, existing));
    Name(path);
    const Bytes bytes = PatternBytes(10);

    EXPECT_EQ(dump.AppendData(GetParam().nullBytes ? nullptr : bytes.data(), GetParam().count),
              GetParam().expected);

    EXPECT_EQ(CDumpTestAccess::File(dump).load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(dump.Output().BytesWritten(), 0);
    EXPECT_EQ(ReadFileBytes(path), existing);
}

INSTANTIATE_TEST_SUITE_P(Arguments, BadAppendTest, testing::ValuesIn(kBadAppends),
                         [](const testing::TestParamInfo<BadAppendCase>& info) {
                             return std::string(info.param.name);
                         });

// The first run leaves the file open, so the append continues at 150000 and closes it at 155000.
// Because it is closed, the next open starts afresh instead of continuing.
TEST_F(FileWriterTest, AppendAfterAStopWritesAtTheEndAndClosesSoNewEmptiesTheFileAgain) {
    const Bytes stream = PatternBytes(150000);
    const Bytes extra = PatternBytes(5000, stream.size());
    Name(path);
    ASSERT_EQ(OpenFileOnly(dump), S_OK);
    RunWriter(dump, stream);

    EXPECT_EQ(dump.AppendData(extra.data(), LONG(extra.size())), S_OK);

    EXPECT_EQ(CDumpTestAccess::File(dump).load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadFileBytes(path), PatternBytes(stream.size() + extra.size()));
    EXPECT_EQ(dump.Output().BytesWritten(), LONGLONG(stream.size() + extra.size()));

    // Shorter than the old content and started at another pattern offset, so neither leftover
    // bytes nor an untouched file could pass for it.
    const Bytes next = PatternBytes(3000, 77);
    ASSERT_EQ(OpenFileOnly(dump), S_OK);
    RunWriter(dump, next);
    ASSERT_EQ(dump.CloseFile(), S_OK);
    EXPECT_EQ(ReadFileBytes(path), next);
}

// An append opens the file without emptying it, regardless of the mode used for ordinary opens:
// 3000 old bytes are followed by 5000 new ones.
TEST_F(FileWriterTest, AppendToAClosedFileOpensItAndWritesAtItsEnd) {
    const Bytes existing(3000, 0xEE);
    const Bytes extra = PatternBytes(5000);
    ASSERT_TRUE(WriteFileBytes(path, existing));
    Name(path);

    EXPECT_EQ(dump.AppendData(extra.data(), LONG(extra.size())), S_OK);

    EXPECT_EQ(CDumpTestAccess::File(dump).load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadFileBytes(path), Concat(existing, extra));
}

// Only an existing file is opened for appending; a missing one is reported and not created.
TEST_F(FileWriterTest, AppendToAFileThatDoesNotExistCreatesNothing) {
    Name(path);
    const Bytes extra = PatternBytes(10);

    EXPECT_EQ(dump.AppendData(extra.data(), LONG(extra.size())),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

    EXPECT_FALSE(FileExists(path));
}

TEST_F(FileWriterTest, AppendAfterAFailedWriteGivesEFailAndWritesNothing) {
    const Bytes existing = PatternBytes(100);
    ASSERT_TRUE(WriteFileBytes(path, existing));
    Name(path);
    // Sets the flag directly, as an earlier failed write would. Appending after a gap in the data
    // is refused before the file is opened.
    CDumpTestAccess::WriteFailed(dump) = true;
    const Bytes extra = PatternBytes(10);

    EXPECT_EQ(dump.AppendData(extra.data(), LONG(extra.size())), E_FAIL);

    EXPECT_EQ(CDumpTestAccess::File(dump).load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadFileBytes(path), existing);
}

TEST_F(FileWriterTest, CallbackModeLeavesTheFileAlone) {
    const Bytes existing = PatternBytes(100);
    ASSERT_TRUE(WriteFileBytes(path, existing));
    Name(path);
    CDumpTestAccess::Callbacks(dump).mode = true;
    const Bytes extra = PatternBytes(10);

    EXPECT_EQ(OpenFileOnly(dump), S_OK);
    EXPECT_EQ(dump.AppendData(extra.data(), LONG(extra.size())), S_OK);
    EXPECT_EQ(dump.CloseFile(), S_OK);

    EXPECT_EQ(CDumpTestAccess::File(dump).load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadFileBytes(path), existing);
    EXPECT_FALSE(CDumpTestAccess::Ring(dump).IsCommitted()) << "no file run needed the ring";
}

TEST_F(FileWriterTest, CloseAndAppendWhileAWriterRunsChangeNothing) {
    const Bytes stream = PatternBytes(150000);
    Name(path);
    ASSERT_EQ(OpenFileOnly(dump), S_OK);
    // Kept to show that the refused calls leave the very same handle in place.
    const HANDLE file = CDumpTestAccess::File(dump).load();
    StartWriter(dump);
    dump.Output().Queue(stream.data(), int(stream.size()));

    EXPECT_EQ(dump.CloseFile(), VFW_E_NOT_STOPPED);
    EXPECT_EQ(dump.AppendData(stream.data(), 10), VFW_E_NOT_STOPPED);
    EXPECT_EQ(CDumpTestAccess::File(dump).load(), file);

    // Stopping lets the queued data drain first, so all 150000 bytes are in the file when it is
    // closed.
    StopWriter(dump);
    ASSERT_EQ(dump.CloseFile(), S_OK);
    EXPECT_EQ(ReadFileBytes(path), stream);
}

} // namespace

// Holds the next open of a file inside CreateFileW until the test lets it go, so that calls on
// other threads meet a Pause between its open and the start of its writer, every time.
struct HeldOpen {
    // The hook swaps this to false as it reads it, so one open is held and later ones pass
    // straight through. The members are static because a lambda used as a function pointer cannot
    // capture.
    static inline std::atomic<bool> holdNext{false};
    static inline HANDLE entered = nullptr;
    static inline HANDLE release = nullptr;
    static inline decltype(&CreateFileW) original = nullptr;
};

TEST_F(FileWriterTest, CloseAndAppendMeetingAPauseInsideItsOpenNeverComeBetweenItAndTheWriter) {
    const Bytes stream = PatternBytes(150000);
    Name(path);
    // Both events are manual-reset and start unsignalled, so a signal set before the wait begins
    // is not lost.
    HeldOpen::entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HeldOpen::release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // E_PENDING marks a result that has not been set yet, so a call that never ran cannot pass for
    // a success.
    HRESULT started = E_PENDING;
    {
        ScopedImportPatch held(&importSlot_CreateFileW,
                               [](LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                  DWORD disposition, DWORD flags, HANDLE model) -> HANDLE {
                                   if (HeldOpen::holdNext.exchange(false)) {
                                       SetEvent(HeldOpen::entered);
                                       WaitForSingleObject(HeldOpen::release, INFINITE);
                                   }
                                   return HeldOpen::original(name, access, share, sa, disposition,
                                                             flags, model);
                               });
        // Must be set before the pauser thread starts, because the hook forwards its call through
        // this pointer.
        HeldOpen::original = held.Original();
        HeldOpen::holdNext = true;
        std::thread pauser([&] { started = StartWriter(dump); });
        // From here on the pauser is known to be inside CreateFileW, with the writer not yet
        // started.
        ASSERT_EQ(WaitForSingleObject(HeldOpen::entered, 10'000), WAIT_OBJECT_0);
        HRESULT closed = E_PENDING;
        HRESULT appended = E_PENDING;
        std::thread host([&] {
            closed = dump.CloseFile();
            appended = dump.AppendData(stream.data(), 10);
        });
        // The host thread is joined while the open is still held, so both calls have to be refused
        // without waiting for it; otherwise this join would never return.
        host.join();
        EXPECT_EQ(closed, VFW_E_NOT_STOPPED);
        EXPECT_EQ(appended, VFW_E_NOT_STOPPED);
        SetEvent(HeldOpen::release);
        // The pauser must have left the hook before the block ends and the patch is removed.
        pauser.join();
    }
    CloseHandle(HeldOpen::entered);
    CloseHandle(HeldOpen::release);
    ASSERT_EQ(started, S_OK);
    ASSERT_TRUE(dump.Output().Running()) << "the writer runs on the file it opened";
    // Queued only now, the stream arrives complete if the refused calls neither closed nor
    // replaced the writer's file.
    dump.Output().Queue(stream.data(), int(stream.size()));
    StopWriter(dump);
    ASSERT_EQ(dump.CloseFile(), S_OK);
    EXPECT_EQ(ReadFileBytes(path), stream);
}
