// Outputs that take no data or flush without end: a pipe whose reader never reads. Stop gives up
// on a stalled writer, and a slow flush holds no lock that a Pause, a Stop or a query needs.
#include "tests/filter/dump_fixture.h"
#include "tests/support/dump_test_access.h"
#include "tests/support/message_recorder.h"

#include <vfwmsgs.h>

#include <atomic>
#include <thread>

namespace {

constexpr UINT kWriteFailed = WM_USER + 17;
constexpr UINT kFailureNotice = WM_APP + 1;

// The server end of a byte pipe with a small buffer, for the filter to open by name as its file.
// Nothing reads it until Drain, which reads it on a thread of its own until the filter lets go.
class UnreadPipe {
public:
    UnreadPipe() {
        pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                4096, 4096, 0, nullptr);
        EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
    }
    ~UnreadPipe() {
        if (reader.joinable()) {
            reader.join();
        }
        CloseHandle(pipe);
    }
    const std::wstring& Name() const { return name; }
    void Drain() {
        reader = std::thread([this] {
            BYTE buffer[65536];
            DWORD read = 0;
            while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr)) {
            }
        });
    }

private:
    const std::wstring name =
        L"\\\\.\\pipe\\vxdump-unread-" + std::to_wstring(GetCurrentProcessId());
    HANDLE pipe = INVALID_HANDLE_VALUE;
    std::thread reader;
};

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
    EXPECT_EQ(dispatch->CloseFile(), S_OK);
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

} // namespace
