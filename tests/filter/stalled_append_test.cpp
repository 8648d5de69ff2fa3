// An append to a file that takes no data: AppendData waits on the output without the filter lock,
// so that queries, a Stop and a Pause on other threads are not held behind it, and it gives up
// within the stall bound with the failure of a cancelled write.
#include "tests/filter/dump_fixture.h"
#include "tests/filter/stalled_output.h"

namespace {

// Well before the append gives up, which is 10 s after its write began.
constexpr DWORD kPromptMs = 4000;

TEST_F(DumpTest, AppendStalledOnThePipeHoldsNoLockThatQueriesStopOrPauseNeedAndGivesUp) {
    StalledOutput output;
    output.AttachTo(filter.Get());
    // A run that wrote nothing leaves the pipe open as the file.
    ASSERT_EQ(filter->Pause(), S_OK);
    ASSERT_EQ(filter->Stop(), S_OK);
    const Bytes bytes = Pattern(1 << 20, 3);
    ThreadCall append([&] { return dispatch->AppendData(bytes.data(), LONG(bytes.size())); });
    EXPECT_TRUE(output.pipe.WaitForBytes(10'000)) << "the append writes";
    const ULONGLONG writing = GetTickCount64();

    // The Pause may wait for the append to end; given time to get into the filter first.
    ThreadCall pause([this] { return filter->Pause(); });
    pause.Wait(1000);
    ThreadCall info([this] {
        FILTER_INFO answer{};
        const HRESULT hr = filter->QueryFilterInfo(&answer);
        if (answer.pGraph) {
            answer.pGraph->Release();
        }
        return hr;
    });
    ThreadCall state([this] {
        FILTER_STATE current = State_Running;
        return filter->GetState(0, &current);
    });
    ThreadCall stop([this] { return filter->Stop(); });
    const ULONGLONG prompt = GetTickCount64() + kPromptMs;
    EXPECT_TRUE(info.WaitUntil(prompt)) << "QueryFilterInfo waits";
    EXPECT_TRUE(state.WaitUntil(prompt)) << "GetState waits";
    EXPECT_TRUE(stop.WaitUntil(prompt)) << "Stop waits";
    EXPECT_FALSE(append.Wait(0)) << "the append has already ended: the answers prove nothing";

    EXPECT_TRUE(output.AwaitOrDrain(append, writing + kGiveUpMs)) << "the append still waits";
    EXPECT_EQ(append.Result(), HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED));
    // Its result may be the failure to open the pipe again, which the append still held.
    EXPECT_TRUE(output.AwaitOrDrain(pause, writing + kGiveUpMs)) << "the Pause still waits";
    EXPECT_TRUE(info.Wait(kGiveUpMs));
    EXPECT_EQ(info.Result(), S_OK);
    EXPECT_TRUE(state.Wait(kGiveUpMs));
    EXPECT_TRUE(SUCCEEDED(state.Result())) << std::hex << state.Result();
    EXPECT_TRUE(stop.Wait(kGiveUpMs));
    EXPECT_EQ(stop.Result(), S_OK);
    EXPECT_TRUE(output.WaitForAbortedWrite(MsUntil(writing + kGiveUpMs) + 5000).has_value())
        << "no write was cancelled";
    EXPECT_TRUE(output.WaitForFailureNotice(5000)) << "the failure window was not told";

    EXPECT_EQ(filter->Stop(), S_OK);
    output.DrainAndClose(filter.Get(), S_OK);
}

} // namespace
