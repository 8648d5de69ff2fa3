#include "tests/output/import_patch.h"
#include "tests/support/dump_test_access.h"
#include "filter/dump_filter.h"
#include "tests/output/output_helpers.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>
#include <vfwmsgs.h>

#include <algorithm>
#include <memory>
#include <random>

VXDUMP_IMPORT_SLOT(CreateThread, 24);
VXDUMP_IMPORT_SLOT(VirtualAlloc, 16);

namespace {

constexpr int kPiece = 131072;
constexpr DWORD kReaderWaitMs = 10000;

using Bytes = std::vector<BYTE>;

class WriterThreadTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(created, S_OK);
        ASSERT_EQ(CDumpTestAccess::FileName(dump).Set(path.c_str()), S_OK);
    }

    // The order of these members matters: path is made from scratch, and the constructor of dump
    // reports into created, which must already be initialized or its S_OK would overwrite the
    // result. Destruction runs backwards, so dump goes before the folder that holds its file.
    ScratchFolder scratch;
    std::wstring path = scratch.File(L"out.bin");
    HRESULT created = S_OK;
    CDump dump{nullptr, &created};
};

// The server end of a message-mode pipe: every WriteFile on the client end
// arrives as one message, so the sizes of the writer's pieces can be read.
class PieceRecorder {
public:
    PieceRecorder() {
        const std::wstring name =
            L"\\\\.\\pipe\\vxdump-pieces-" + std::to_wstring(GetCurrentProcessId());
        // The server end has to exist before the client can open it, and the client has to be
        // connected before the thread starts, since a read from a pipe without a client fails and
        // would end the recording at once. The process id keeps test programs that run side by
        // side apart.
        server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                                  PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0, 0, 0,
                                  nullptr);
        client = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        reader = CreateThread(nullptr, 0, ReadPieces, this, 0, nullptr);
    }
    // The client end is not closed here: the test hands it to the dump, and DropFile closes it.
    ~PieceRecorder() {
        CloseHandle(reader);
        CloseHandle(server);
    }

    HANDLE Client() const { return client; }

    // The sizes of the pieces written, once the client end has been closed.
    std::vector<DWORD> Sizes() const {
        // The thread ends when its read fails after the client end is closed. Waiting for that
        // keeps this copy from racing with push_back; the time limit turns a client left open into
        // a failure instead of a hang.
        EXPECT_EQ(WaitForSingleObject(reader, kReaderWaitMs), WAIT_OBJECT_0);
        return sizes;
    }

private:
    static DWORD WINAPI ReadPieces(LPVOID self) {
        auto* recorder = static_cast<PieceRecorder*>(self);
        // A message larger than the buffer would make ReadFile fail and end the loop, so the
        // buffer is well above the largest expected piece of 131072 bytes.
        std::vector<BYTE> buffer(1 << 20);
        DWORD read = 0;
        while (ReadFile(recorder->server, buffer.data(), DWORD(buffer.size()), &read, nullptr)) {
            recorder->sizes.push_back(read);
        }
        return 0;
    }

    HANDLE server = nullptr;
    HANDLE client = nullptr;
    HANDLE reader = nullptr;
    std::vector<DWORD> sizes;
};

struct StopCase {
    const char* name;
    int queued;
    std::vector<DWORD> pieces;
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

// 300 * 1024 is 307200, which is two pieces of 131072 and a rest of 45056. With nothing queued the
// list must be empty: a write of zero bytes would also arrive as a message and add a 0.
const StopCase kStops[] = {
    {"FullPiecesThenTheRest", 300 * 1024, {131072, 131072, 45056}},
    {"NothingQueued", 0, {}},
};

class WriterPieceTest : public WriterThreadTest, public testing::WithParamInterface<StopCase> {};

TEST_P(WriterPieceTest, WriterWritesEachPieceWithOneCall) {
    PieceRecorder recorder;
    ASSERT_NE(recorder.Client(), INVALID_HANDLE_VALUE);
    CDumpTestAccess::File(dump) = recorder.Client();

    RunWriter(dump, PatternBytes(size_t(GetParam().queued)));
    DropFile(dump);

    EXPECT_EQ(recorder.Sizes(), GetParam().pieces);
}

INSTANTIATE_TEST_SUITE_P(Stops, WriterPieceTest, testing::ValuesIn(kStops),
                         [](const testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.name);
                         });

class LargePayloadTest : public WriterThreadTest, public testing::WithParamInterface<int> {};

TEST_P(LargePayloadTest, PayloadLargerThanTheRingGetsThroughInOrder) {
    const Bytes payload = PatternBytes(size_t(GetParam()));
    ASSERT_EQ(OpenFileOnly(dump), S_OK);

    RunWriter(dump, payload);
    ASSERT_EQ(dump.CloseFile(), S_OK);

    EXPECT_EQ(ReadFileBytes(path), payload);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargePayloadTest, testing::Values(2 << 20, (2 << 20) + 1, 8 << 20));

TEST_F(WriterThreadTest, StopWithoutAWriterReturnsAtOnceAndNothingIsQueued) {
    ASSERT_EQ(OpenFileOnly(dump), S_OK);
    const Bytes payload = PatternBytes(8 << 20);

    StopWriter(dump);
    // Without a writer nobody makes room in the ring, so Queue has to drop these 8 MiB at once
    // instead of waiting. The file then holds just the 1000 bytes of the later run.
    dump.Output().Queue(payload.data(), int(payload.size()));
    RunWriter(dump, PatternBytes(1000));
    StopWriter(dump);

    ASSERT_EQ(dump.CloseFile(), S_OK);
    EXPECT_EQ(ReadFileBytes(path), PatternBytes(1000));
}

HANDLE WINAPI RefuseThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                           LPDWORD) {
    // The caller builds its HRESULT from the last error, so the replacement has to set one, as the
    // real function does.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

TEST_F(WriterThreadTest, WriterThatCannotBeCreatedAnswersOutOfMemoryAndLeavesNothingToWaitFor) {
    ASSERT_EQ(OpenFileOnly(dump), S_OK);
    const Bytes payload = PatternBytes(8 << 20);
    {
        ScopedImportPatch refused(&importSlot_CreateThread, RefuseThread);
        EXPECT_EQ(StartWriter(dump), E_OUTOFMEMORY);
    }

    EXPECT_FALSE(dump.Output().Running());
    dump.Output().Queue(payload.data(), int(payload.size()));
    StopWriter(dump);
    ASSERT_EQ(dump.CloseFile(), S_OK);
    EXPECT_EQ(ReadFileBytes(path), Bytes{});
}

// Without a worker the file stays open and says so; the last release still closes it, on the
// releasing thread, so that its handle does not outlive the object.
TEST_F(WriterThreadTest, CloseWithoutAWorkerAnswersOutOfMemoryAndTheLastReleaseClosesTheFile) {
    HRESULT made = S_OK;
    auto owner = std::make_unique<CDump>(nullptr, &made);
    ASSERT_EQ(made, S_OK);
    ASSERT_EQ(owner->SetFileName(path.c_str(), nullptr), S_OK);
    ASSERT_EQ(OpenFileOnly(*owner), S_OK);
    RunWriter(*owner, PatternBytes(5000));
    const BYTE tail[] = {1, 2, 3};
    {
        ScopedImportPatch refused(&importSlot_CreateThread, RefuseThread);
        EXPECT_EQ(owner->CloseFile(), E_OUTOFMEMORY);
        EXPECT_EQ(owner->AppendData(tail, 3), E_OUTOFMEMORY);
        EXPECT_TRUE(owner->Output().IsOpen());
        owner.reset();
    }
    const HANDLE alone =
        CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(alone, INVALID_HANDLE_VALUE) << "no handle of the object is left on the file";
    CloseHandle(alone);
    EXPECT_EQ(ReadFileBytes(path), PatternBytes(5000));
}

LPVOID WINAPI RefuseMemory(LPVOID, SIZE_T, DWORD, DWORD) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

// What a file run needs besides its file, refused for the extent of the returned guard.
struct RunRefusal {
    const char* name;
    std::shared_ptr<void> (*refuse)();
};

void PrintTo(const RunRefusal& c, std::ostream* out) {
    *out << c.name;
}

const RunRefusal kRunRefusals[] = {
    {"WriterThread",
     [] {
         return std::shared_ptr<void>(std::make_shared<ScopedImportPatch<decltype(&CreateThread)>>(
             &importSlot_CreateThread, RefuseThread));
     }},
    {"RingMemory",
     [] {
         return std::shared_ptr<void>(std::make_shared<ScopedImportPatch<decltype(&VirtualAlloc)>>(
             &importSlot_VirtualAlloc, RefuseMemory));
     }},
};

class RunRefusalTest : public WriterThreadTest, public testing::WithParamInterface<RunRefusal> {};

// Pause and Run would otherwise succeed and drop every byte without a notice. The failed Pause
// leaves the file as it was: not truncated in open mode New, and not held open; the next Pause
// that gets what it needs runs.
TEST_P(RunRefusalTest, FailsThePauseWithOutOfMemoryAndLeavesTheFileAlone) {
    const Bytes earlier = PatternBytes(1000);
    ASSERT_TRUE(WriteFileBytes(path, earlier));
    ASSERT_EQ(dump.SetFileName(path.c_str(), nullptr), S_OK);
    {
        const std::shared_ptr<void> refused = GetParam().refuse();
        EXPECT_EQ(dump.Filter()->Pause(), E_OUTOFMEMORY);
        EXPECT_EQ(dump.Filter()->Run(0), E_OUTOFMEMORY);
    }
    FILTER_STATE state = State_Running;
    EXPECT_EQ(dump.Filter()->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_FALSE(dump.Output().Running());
    EXPECT_FALSE(dump.Output().IsOpen());
    const HANDLE exclusive =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(exclusive, INVALID_HANDLE_VALUE) << "the file is still open";
    CloseHandle(exclusive);
    EXPECT_EQ(ReadFileBytes(path), earlier);

    ASSERT_EQ(dump.Filter()->Pause(), S_OK);
    EXPECT_TRUE(dump.Output().Running());
    EXPECT_TRUE(CDumpTestAccess::Ring(dump).IsCommitted());
    ASSERT_EQ(dump.Filter()->Stop(), S_OK);
    DropFile(dump);
}

INSTANTIATE_TEST_SUITE_P(Needs, RunRefusalTest, testing::ValuesIn(kRunRefusals),
                         [](const testing::TestParamInfo<RunRefusal>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(WriterThreadTest, WriterStartsOnlyWithAFileToWriteTo) {
    ASSERT_EQ(CDumpTestAccess::FileName(dump).Set(nullptr), S_OK);
    EXPECT_EQ(StartWriter(dump), S_OK);
    EXPECT_FALSE(dump.Output().Running());
}

TEST_F(WriterThreadTest, FileCannotBeClosedOrAppendedToWhileAWriterDrainsAfterACallbackCame) {
    const BYTE bytes[4] = {1, 2, 3, 4};
    ASSERT_EQ(OpenFileOnly(dump), S_OK);
    ASSERT_EQ(StartWriter(dump), S_OK);
    CDumpTestAccess::Callbacks(dump).mode = true;

    EXPECT_EQ(dump.CloseFile(), VFW_E_NOT_STOPPED);
    EXPECT_EQ(dump.AppendData(bytes, 4), VFW_E_NOT_STOPPED);

    StopWriter(dump);
    EXPECT_EQ(dump.CloseFile(), S_OK) << "callback mode leaves the file alone once stopped";
    // CloseFile left the handle open because of callback mode, so it is closed here directly.
    DropFile(dump);
}

TEST_F(WriterThreadTest, WriterIsDrainedEvenWhenCallbacksWereSwitchedOnDuringTheRun) {
    const Bytes payload = PatternBytes(300 * 1024);
    ASSERT_EQ(OpenFileOnly(dump), S_OK);
    StartWriter(dump);
    dump.Output().Queue(payload.data(), int(payload.size()));
    CDumpTestAccess::Callbacks(dump).mode = true;

    StopWriter(dump);

    EXPECT_FALSE(dump.Output().Running());
    // Read while the dump still has the file open: the return of StopWriter alone must mean that
    // the 307200 bytes are written.
    EXPECT_EQ(ReadFileBytes(path), payload);
    DropFile(dump);
}

TEST_F(WriterThreadTest, DestroyingTheObjectDuringARunDrainsTheRingAndClosesTheFile) {
    const Bytes payload = PatternBytes(300 * 1024);
    HRESULT result = S_OK;
    // A separate object that the test can destroy itself. The fixture's dump has the same name set
    // but never opens the file, so it cannot disturb the exclusive open below.
    auto running = std::make_unique<CDump>(nullptr, &result);
    ASSERT_EQ(CDumpTestAccess::FileName(*running).Set(path.c_str()), S_OK);
    ASSERT_EQ(StartWriter(*running), S_OK);
    running->Output().Queue(payload.data(), int(payload.size()));

    running.reset();

    EXPECT_EQ(ReadFileBytes(path), payload);
    const HANDLE exclusive =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(exclusive, INVALID_HANDLE_VALUE) << "the file is still open";
    CloseHandle(exclusive);
}

// Compares a file with the test stream in chunks, without holding it whole.
::testing::AssertionResult FileHoldsThePattern(const std::wstring& path, uint64_t length) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return ::testing::AssertionFailure() << "cannot open the file";
    }
    Bytes chunk(4 << 20);
    uint64_t offset = 0;
    DWORD read = 0;
    bool same = true;
    while (same && ReadFile(file, chunk.data(), DWORD(chunk.size()), &read, nullptr) && read) {
        for (DWORD i = 0; i < read && same; ++i) {
            same = chunk[i] == PatternByte(offset + i);
        }
        offset += read;
    }
    CloseHandle(file);
    // A file that is too short or too long fails through offset. After a mismatch, offset already
    // includes the whole chunk, hence "at or before" in the message.
    if (!same || offset != length) {
        return ::testing::AssertionFailure()
               << "differs from the stream at or before byte " << offset << " of " << length;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(WriterThreadTest, GigabyteOfRandomlySizedPayloadsArrivesWhole) {
    constexpr uint64_t kTotal = uint64_t(1) << 30;
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> size(0, 4 << 20);
    Bytes payload(4 << 20);
    ASSERT_EQ(OpenFileOnly(dump), S_OK);
    StartWriter(dump);

    uint64_t queued = 0;
    while (queued < kTotal) {
        const int length = size(random);
        for (int i = 0; i < length; ++i) {
            payload[size_t(i)] = PatternByte(queued + uint64_t(i));
        }
        // The next round overwrites payload, so Queue must be done with the bytes when it returns.
        // Lengths run from 0 to the full 4 MiB of the buffer, both included.
        dump.Output().Queue(payload.data(), length);
        queued += uint64_t(length);
    }
    StopWriter(dump);
    ASSERT_EQ(dump.CloseFile(), S_OK);

    EXPECT_EQ(dump.Output().BytesWritten(), LONGLONG(queued));
    EXPECT_TRUE(FileHoldsThePattern(path, queued));
    DeleteFileW(path.c_str());
}

} // namespace
