// The recorder's check itself, driven directly on outputs that differ from what was due.
#include "tests/support/message_box_watcher.h"
#include "tests/support/scratch.h"
#include "tests/tools/mpeg_input.h"
#include "tests/tools/recorder_process.h"
#include "tools/record/recorder.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Bytes = std::vector<BYTE>;

// The same list goes to the recorder's process and, through Options, to the check, so both work
// from the same settings. The caller must write input.bin before a run; extra options go last.
std::vector<std::wstring> InputArguments(const ScratchFolder& folder,
                                         std::vector<std::wstring> extra) {
    std::vector<std::wstring> arguments = {L"--input",       folder.File(L"input.bin"),
                                           L"--output",      folder.File(L"out.bin"),
                                           L"--sample-size", L"4096"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

// A parse error is recorded but does not stop the test, since a function that returns a value
// cannot use ASSERT; the options come back either way.
RecordOptions Options(const std::vector<std::wstring>& arguments) {
    ParsedOptions parsed = ParseRecordOptions(arguments);
    EXPECT_EQ(parsed.error, "");
    return parsed.options;
}

// A row changes the bytes of a good output in place and names a part of the message that the check
// must then give.
struct Corruption {
    const char* name;
    void (*apply)(Bytes& output);
    const char* problem;
};

// With end codes, the first sequence fills bytes 0 to 9999, the code 00 00 01 B7 lies at 10000 to
// 10003 and the next header, 00 00 01 B3, follows. Once the code is erased, that header moves down
// to 10000: its first three bytes equal the code's, so the first difference is B3 against B7 at
// byte 10003.
const Corruption corruptions[] = {
    {"ByteChanged", [](Bytes& output) { output[10'001] ^= 0x40; }, "output byte 10001 is"},
    {"ByteMissing", [](Bytes& output) { output.pop_back(); }, "the output ends at byte"},
    {"ByteAdded", [](Bytes& output) { output.push_back(0); }, "the output is longer than"},
    {"EndCodeMissing",
     [](Bytes& output) { output.erase(output.begin() + 10'000, output.begin() + 10'004); },
     "output byte 10003 is"},
};

void PrintTo(const Corruption& row, std::ostream* out) {
    *out << row.name;
}

class RecorderCheck : public testing::TestWithParam<Corruption> {};

TEST_P(RecorderCheck, CatchesCorruptedFile) {
    ScratchFolder folder;
    ASSERT_TRUE(WriteFileBytes(folder.File(L"input.bin"), MpegLikeInput()));
    std::vector<std::wstring> arguments = InputArguments(folder, {L"--end-codes"});
    RecordOptions options = Options(arguments);
    RecorderResult run = RunRecorder(arguments, folder.Path());
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    // The untouched file has to pass first; otherwise the failure expected below could come from
    // something other than the corruption.
    ASSERT_TRUE(VerifyOutputFile(options, {}).passed);

    Bytes output = ReadFileBytes(folder.File(L"out.bin"));
    GetParam().apply(output);
    ASSERT_TRUE(WriteFileBytes(folder.File(L"out.bin"), output));
    CheckResult check = VerifyOutputFile(options, {});
    EXPECT_FALSE(check.passed);
    EXPECT_NE(check.problem.find(GetParam().problem), std::string::npos) << check.problem;
}

INSTANTIATE_TEST_SUITE_P(Corruptions, RecorderCheck, testing::ValuesIn(corruptions),
                         [](const testing::TestParamInfo<Corruption>& info) {
                             return std::string(info.param.name);
                         });

TEST(RecorderCheckAppend, CatchesChangedEarlierContent) {
    ScratchFolder folder;
    ASSERT_TRUE(WriteFileBytes(folder.File(L"input.bin"), MpegLikeInput()));
    ASSERT_TRUE(WriteFileBytes(folder.File(L"out.bin"), {'o', 'l', 'd'}));
    std::vector<std::wstring> arguments = InputArguments(folder, {L"--append"});
    RecordOptions options = Options(arguments);
    PriorContent prior;
    // The earlier content must be read before the run: afterwards the file holds the old and the
    // appended bytes together.
    ASSERT_TRUE(ReadPriorContent(options.output, prior));
    RecorderResult run = RunRecorder(arguments, folder.Path());
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    ASSERT_TRUE(VerifyOutputFile(options, prior).passed);

    Bytes output = ReadFileBytes(folder.File(L"out.bin"));
    // Index 1 lies within the three bytes "old", which become "oOd". The length and the appended
    // bytes stay as they were, so only the comparison with the earlier content can object.
    output[1] = 'O';
    ASSERT_TRUE(WriteFileBytes(folder.File(L"out.bin"), output));
    CheckResult check = VerifyOutputFile(options, prior);
    EXPECT_FALSE(check.passed);
    EXPECT_NE(check.problem.find("held before the run have changed"), std::string::npos)
        << check.problem;
}

// The calls of an in-process recording, one of them altered as a faulty sink would pass it on.
TEST(RecorderCheckCalls, CatchesAWrongCallbackTime) {
    ScratchFolder folder;
    ASSERT_TRUE(WriteFileBytes(folder.File(L"input.bin"), MpegLikeInput()));
    RecordOptions options =
        Options(InputArguments(folder, {L"--callback", L"timed", L"--rate", L"100M", L"--module",
                                        BuildFile(VXDUMP_MODULE_FILE)}));
    // Recording in this process, not through RunRecorder, leaves the list of calls in run.calls,
    // where one can be altered and the check repeated.
    RecordingRun run = Record(options);
    ASSERT_EQ(run.failureExit, exitPassed) << run.failure;
    ASSERT_TRUE(VerifyCallbackCalls(options, run.calls).passed);

    // Guards the index used next, and leaves at least one call after the altered one.
    ASSERT_GT(run.calls.size(), 4u);
    // Index 3 is the fourth call, which the message counts from one. A change of a single unit
    // shows that the times are compared exactly.
    run.calls[3].time += 1;
    CheckResult check = VerifyCallbackCalls(options, run.calls);
    EXPECT_FALSE(check.passed);
    EXPECT_NE(check.problem.find("callback call 4 was"), std::string::npos) << check.problem;
}

// Writes that fail are told by the graph's event and CloseFile's answer, not only by the notices
// that the recorder's own window happens to receive; the event, which VXDump may post at Stop,
// is read after it. The device's flush failure shows the module's box in the recorder, which the
// watcher dismisses.
struct FullDeviceCase {
    const char* name;
    std::vector<std::wstring> input;
};

const FullDeviceCase fullDeviceCases[] = {
    {"Generated", {L"--mib", L"1"}},
    {"Demux", {L"--demux", L"--input", L"media:tone.wav"}},
};

void PrintTo(const FullDeviceCase& row, std::ostream* out) {
    *out << row.name;
}

class RecorderCheckFullDevice : public testing::TestWithParam<FullDeviceCase> {};

TEST_P(RecorderCheckFullDevice, SaysTheWritesFailedFromTheGraphAndTheClose) {
    ScratchFolder folder;
    // Wine's Z: drive is the root of the Unix file system, so this names /dev/full, a device that
    // can be opened but answers every write with "no space left".
    std::vector<std::wstring> arguments = {L"--output", L"Z:\\dev\\full"};
    for (const std::wstring& argument : GetParam().input) {
        // Only this exact text is replaced by a path; a row with another "media:" name would hand
        // it to the recorder unchanged.
        arguments.push_back(argument == L"media:tone.wav" ? RecorderMedia("tone.wav") : argument);
    }
    // The watcher needs the recorder's process id, known only once the process has started, so the
    // callback makes it. The pointer is declared out here to keep the watcher alive after the
    // callback returns, while the recorder runs and may show its box.
    std::unique_ptr<MessageBoxWatcher> boxes;
    const RecorderResult result =
        RunRecorder(arguments, folder.Path(), [&boxes](const PROCESS_INFORMATION& recorder) {
            boxes = std::make_unique<MessageBoxWatcher>("Error", recorder.dwProcessId);
        });
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, DWORD(exitCheckFailed)) << result.out << result.err;
    // This is the HRESULT form of the Win32 error 112 (0x70), disk full: the device's own failure
    // has to reach the report.
    EXPECT_NE(result.out.find("writes failed: 0x80070070"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("EC_ERRORABORT, and CloseFile answered it"), std::string::npos)
        << result.out;
}

INSTANTIATE_TEST_SUITE_P(Outputs, RecorderCheckFullDevice, testing::ValuesIn(fullDeviceCases),
                         [](const testing::TestParamInfo<FullDeviceCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
