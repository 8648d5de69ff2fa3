// Ctrl-C during a recording: the recorder stops the graph, VXDump finishes the file, and the
// summary and the check cover what VXDump took before the stop.
#include "tests/support/scratch.h"
#include "tests/tools/recorder_process.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<BYTE>;

// The generated stream, paced so that it runs far longer than the test waits.
const std::vector<std::wstring> pacedStream = {L"--mib", L"64", L"--rate", L"4M"};

struct InterruptCase {
    const char* name;
    std::vector<std::wstring> options;
};

const InterruptCase interruptCases[] = {
    {"File", {}},
    {"BufferCallback", {L"--callback", L"buffer"}},
};

void PrintTo(const InterruptCase& row, std::ostream* out) {
    *out << row.name;
}

class RecorderInterrupt : public testing::TestWithParam<InterruptCase> {};

TEST_P(RecorderInterrupt, StopsChecksWhatWasTakenAndExits130) {
    ScratchFolder folder;
    std::wstring output = folder.File(L"out.bin");
    std::vector<std::wstring> arguments = pacedStream;
    arguments.insert(arguments.end(), {L"--output", output});
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    RecorderResult run = RunRecorder(arguments, folder.Path(), [&](const PROCESS_INFORMATION& p) {
        InterruptOnceWriting(output, p);
    });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 130u) << run.out << run.err;
    EXPECT_NE(run.out.find("interrupted"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("check             passed"), std::string::npos) << run.out;

    // What reached the file is the generated stream's beginning, none of it lost at the stop.
    Bytes written = ReadFileBytes(output);
    EXPECT_GE(written.size(), recorderWritingBytes);
    EXPECT_LT(written.size(), 64u << 20);
    std::string offered = "bytes offered     " + std::to_string(written.size()) + " bytes in ";
    EXPECT_NE(run.out.find(offered), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Interrupt, RecorderInterrupt, testing::ValuesIn(interruptCases),
                         [](const testing::TestParamInfo<InterruptCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
