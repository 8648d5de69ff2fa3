// A filter that never returns from a call of the graph: the recorder ends the run by its bound,
// or at Ctrl-C in the phase the call belongs to, saying which. The filter is a module of the
// tests' own standing in for VXDump.ax (hanging_filter/), which hangs where VXDUMP_HANG says.
#include "tests/support/scratch.h"
#include "tests/tools/recorder_process.h"

#include <gtest/gtest.h>

#include <functional>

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

// A call of each phase that never returns: the connection is stuck at once; the graph's Run when
// it starts; its Stop and VXDump's CloseFile once a first press has stopped the running stream.
struct PhaseCase {
    const char* name;
    const wchar_t* hang;
    bool pressWhileRunning;
    const char* phase;   // as the recorder names it
    const char* culprit; // the end of the recorder's name for the filters that may hang
    const char* output;  // what the bound's end says of the output
};

const PhaseCase phaseCases[] = {
    {"Connecting", L"connect", false, "connecting the recorder's source to VXDump (",
     "hanging_filter.ax) hangs", "removed the empty output"},
    // VXDump holds the file it opened at the pause: the stuck run can only name it.
    {"Running", L"run", false, "starting the graph", "hanging_filter.ax)) hangs",
     "left the empty output"},
    {"Stopping", L"stop", true, "stopping the graph", "hanging_filter.ax)) hangs",
     "written by this failed run"},
    {"Closing", L"close", true, "closing the file", "hanging_filter.ax) hangs",
     "written by this failed run"},
};

void PrintTo(const PhaseCase& row, std::ostream* out) {
    *out << row.name;
}

// Runs the recorder on the hanging module until its hang is reached, then calls `atTheHang`
// with the output's name, which marks the recorder's command line.
RecorderResult RunToTheHang(const PhaseCase& row,
                            const std::function<void(const std::wstring&)>& atTheHang) {
    ScratchFolder folder;
    std::wstring output = folder.File(L"out.bin");
    std::wstring eventName = L"VXDumpHangReached." + std::to_wstring(GetCurrentProcessId());
    HANDLE reached = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    EXPECT_NE(reached, nullptr);
    HangSettings settings(row.hang, eventName);
    RecorderResult run =
        RunRecorder(HangingRun(folder), folder.Path(), [&](const PROCESS_INFORMATION& recorder) {
            if (row.pressWhileRunning) {
                // The stream runs until the first press; what comes after it hangs.
                InterruptOnceWriting(output, recorder);
            }
            HANDLE waits[] = {reached, recorder.hProcess};
            EXPECT_EQ(WaitForMultipleObjects(2, waits, FALSE, hangReachedMs), WAIT_OBJECT_0)
                << "the hang was not reached";
            if (atTheHang) {
                atTheHang(output);
            }
        });
    CloseHandle(reached);
    return run;
}

class RecorderHang : public testing::TestWithParam<PhaseCase> {};

TEST_P(RecorderHang, CtrlCEndsTheStuckPhaseWith130) {
    const PhaseCase& row = GetParam();
    RecorderResult run =
        RunToTheHang(row, [](const std::wstring& output) { EXPECT_TRUE(SendInterrupt(output)); });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 130u) << run.out << run.err;
    EXPECT_NE(run.err.find(std::string("interrupted while ") + row.phase), std::string::npos)
        << run.err;
}

TEST_P(RecorderHang, ACallThatNeverReturnsEndsAtTheBoundNamingTheFilter) {
    const PhaseCase& row = GetParam();
    RecorderResult run = RunToTheHang(row, {});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 8u) << run.out << run.err;
    // "<phase> did not return within 20 s: <the filters> hangs", the phase naming the call.
    size_t phase = run.err.find(row.phase);
    size_t bound = run.err.find(" did not return within 20 s: ", phase);
    EXPECT_NE(phase, std::string::npos) << run.err;
    EXPECT_NE(bound, std::string::npos) << run.err;
    EXPECT_NE(run.err.find(row.culprit, bound), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(row.output), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Phases, RecorderHang, testing::ValuesIn(phaseCases),
                         [](const testing::TestParamInfo<PhaseCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
