// A filter that never returns from a call of the graph: the recorder ends the run by its bound,
// or at Ctrl-C in the phase the call belongs to, saying which. The filter is a module of the
// tests' own standing in for VXDump.ax (hanging_filter/), which hangs where VXDUMP_HANG says.
#include "tests/support/scratch.h"
#include "tests/tools/recorder_process.h"

#include <gtest/gtest.h>

namespace {

constexpr DWORD hangReachedMs = 60'000;

// The settings the hanging module reads, made for one run and taken away after it.
class HangSettings {
public:
    HangSettings(const wchar_t* where, const std::wstring& event) {
        SetEnvironmentVariableW(L"VXDUMP_HANG", where);
        SetEnvironmentVariableW(L"VXDUMP_HANG_EVENT", event.c_str());
        SetEnvironmentVariableW(L"VXDUMP_HANGING_INNER", BuildFile(VXDUMP_MODULE_FILE).c_str());
    }
    ~HangSettings() {
        for (const wchar_t* name :
             {L"VXDUMP_HANG", L"VXDUMP_HANG_EVENT", L"VXDUMP_HANGING_INNER"}) {
            SetEnvironmentVariableW(name, nullptr);
        }
    }
};

std::vector<std::wstring> HangingRun(const ScratchFolder& folder) {
    return {L"--mib",    L"64",
            L"--rate",   L"4M",
            L"--module", BuildFile(VXDUMP_HANGING_FILTER),
            L"--output", folder.File(L"out.bin")};
}

TEST(RecorderHang, AConnectionThatNeverReturnsEndsAtTheBoundNamingTheFilter) {
    ScratchFolder folder;
    HangSettings settings(L"connect", L"");
    RecorderResult run = RunRecorder(HangingRun(folder), folder.Path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 8u) << run.out << run.err;
    EXPECT_NE(run.err.find("connecting the recorder's source to VXDump ("), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("hanging_filter.ax) did not return within 20 s"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("removed the empty output"), std::string::npos) << run.err;
}

// Ctrl-C while a call of each phase is stuck: in the connection at once; in the stop after a
// first press stopped the running stream.
struct PhaseCase {
    const char* name;
    const wchar_t* hang;
    bool pressWhileRunning;
    const char* message;
};

const PhaseCase phaseCases[] = {
    {"Connecting", L"connect", false,
     "interrupted while connecting the recorder's source to VXDump"},
    {"Stopping", L"stop", true, "interrupted while stopping the graph"},
};

void PrintTo(const PhaseCase& row, std::ostream* out) {
    *out << row.name;
}

class RecorderHangInterrupt : public testing::TestWithParam<PhaseCase> {};

TEST_P(RecorderHangInterrupt, CtrlCEndsTheStuckPhaseWith130) {
    const PhaseCase& row = GetParam();
    ScratchFolder folder;
    std::wstring output = folder.File(L"out.bin");
    std::wstring eventName = L"VXDumpHangReached." + std::to_wstring(GetCurrentProcessId());
    HANDLE reached = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    ASSERT_NE(reached, nullptr);
    HangSettings settings(row.hang, eventName);
    RecorderResult run =
        RunRecorder(HangingRun(folder), folder.Path(), [&](const PROCESS_INFORMATION& recorder) {
            if (row.pressWhileRunning) {
                // The stream runs until the first press; the stop it starts hangs.
                InterruptOnceWriting(output, recorder);
            }
            HANDLE waits[] = {reached, recorder.hProcess};
            EXPECT_EQ(WaitForMultipleObjects(2, waits, FALSE, hangReachedMs), WAIT_OBJECT_0)
                << "the hang was not reached";
            EXPECT_TRUE(SendInterrupt(output));
        });
    CloseHandle(reached);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 130u) << run.out << run.err;
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Phases, RecorderHangInterrupt, testing::ValuesIn(phaseCases),
                         [](const testing::TestParamInfo<PhaseCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
