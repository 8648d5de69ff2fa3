// What the recorder answers to arguments it cannot use: an exit code and a message that says why.
#include "tests/support/scratch.h"
#include "tests/tools/recorder_process.h"

#include <gtest/gtest.h>

namespace {

// One command line and the answer due to it. The rows share a single test body, so a new case
// needs only a new row.
struct ArgumentCase {
    const char* name;
    // "@" stands for the scratch folder, "media:NAME" for a file made for the tests
    std::vector<std::wstring> arguments;
    // In this table 0 is help, 2 arguments that do not fit, 3 an input that cannot be read, 4 an
    // output that cannot be opened, 5 a module or stream that the run cannot get, and 6 a kind of
    // input that --demux does not take.
    DWORD exitCode;
    // Only a part of the message, looked for anywhere in what the recorder prints.
    const char* message;
};

const ArgumentCase argumentCases[] = {
    {"Help", {L"--help"}, 0, "usage: vxdump-record"},
    {"UnknownOption", {L"--bogus"}, 2, "unknown option --bogus"},
    {"StrayArgument", {L"clip.m2v"}, 2, "unexpected argument clip.m2v"},
    {"MissingValue", {L"--output"}, 2, "--output needs a value"},
    {"ZeroMib", {L"--mib", L"0"}, 2, "--mib takes a number from 1"},
    {"TinySample", {L"--sample-size", L"8"}, 2, "--sample-size takes a number from 16"},
    {"BadSuffix", {L"--size-limit", L"10X"}, 2, "--size-limit takes a number"},
    {"UnknownCallback", {L"--callback", L"video"}, 2, "--callback takes buffer, timed"},
    {"FramedWithoutBuffer", {L"--framed"}, 2, "--framed applies to the buffer callback"},
    {"MibWithInput", {L"--input", L"x", L"--mib", L"2"}, 2, "--mib sizes the generated stream"},
    {"LimitWithCallback",
     {L"--callback", L"sample", L"--size-limit", L"1000"},
     2,
     "--size-limit applies to the module's file"},
    {"MissingInput", {L"--input", L"@\\missing.bin"}, 3, "cannot read the input"},
    {"OutputInMissingFolder",
     {L"--mib", L"1", L"--output", L"@\\no\\such\\out.bin"},
     4,
     "cannot open the output"},
    {"OutputIsAFolder", {L"--mib", L"1", L"--output", L"@"}, 4, "is a folder"},
    {"MissingModule",
     {L"--mib", L"1", L"--module", L"@\\missing.ax"},
     5,
     "cannot create VXDump from"},
    // A run that fails after creating its output removes it when it is empty.
    {"FailedRunRemovesItsEmptyOutput",
     {L"--mib", L"1", L"--module", L"@\\missing.ax", L"--output", L"@\\new.bin"},
     5,
     "removed the empty output"},
    {"HelpNamesTheScriptsOption", {L"--help"}, 0, "--x86"},
    {"DemuxNoSuchStream",
     {L"--demux", L"--input", L"media:tone.wav", L"--stream", L"2"},
     2,
     "a WAV file holds one stream, not a stream 2"},
    // The input's kind is known before a graph is built: raw samples are none that --demux
    // checks, which is not the same as a file that cannot be read.
    {"DemuxUnsupportedInput",
     {L"--demux", L"--input", L"media:tone.pcm"},
     6,
     "none of the kinds --demux takes"},
    {"DemuxMissingInput", {L"--demux", L"--input", L"@\\missing.wav"}, 3, "cannot read the input"},
    {"DemuxNoSuchAviStream",
     {L"--demux", L"--input", L"media:clip.avi", L"--stream", L"3"},
     2,
     "the AVI file has 2 streams, not a stream 3"},
    // The runtime's AVI splitter offers the frames of a top-down RGB file bottom-up, their rows
    // turned around: refused, with the reason.
    {"DemuxRowsTurnedAround",
     {L"--demux", L"--input", L"media:topdown.avi"},
     5,
     "offers the frames bottom-up where the file holds them top-down"},
    {"DemuxWithoutInput", {L"--demux"}, 2, "--demux needs --input"},
    {"DemuxWithCallback",
     {L"--demux", L"--input", L"x.wav", L"--callback", L"buffer"},
     2,
     "not with --callback"},
    {"DemuxWithSampleSize",
     {L"--demux", L"--input", L"x.wav", L"--sample-size", L"4K"},
     2,
     "the parser makes them"},
    {"StreamWithoutDemux", {L"--stream", L"2"}, 2, "add --demux"},
    {"WavWithoutDemux", {L"--wav"}, 2, "--wav makes a WAV file of a parser's PCM stream"},
    {"WavWithAppend",
     {L"--demux", L"--input", L"x.wav", L"--wav", L"--append"},
     2,
     "not with --append or --size-limit"},
    {"WavOfMpegAudio",
     {L"--demux", L"--input", L"media:tone.mp2", L"--wav"},
     2,
     "--wav makes WAV files of PCM audio, and stream 1 carries MPEG audio frames"},
    {"EmptyOutput", {L"--output", L""}, 2, "--output needs a file name"},
};

// GoogleTest finds this overload by the argument's type and prints the row's name in place of its
// raw bytes.
void PrintTo(const ArgumentCase& row, std::ostream* out) {
    *out << row.name;
}

class RecorderArguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(RecorderArguments, ExitCodeAndMessage) {
    ScratchFolder folder;
    std::vector<std::wstring> arguments;
    // Taken by value, since the placeholder is replaced in the copy and the table is shared and
    // const.
    for (std::wstring argument : GetParam().arguments) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; an "@" further on stays as it is. "@" alone becomes the folder itself, which the
        // OutputIsAFolder row needs.
        if (argument.rfind(L"@", 0) == 0) {
            argument.replace(0, 1, folder.Path());
        } else if (argument.rfind(L"media:", 0) == 0) {
            // The 6 skips "media:". Each wide character is narrowed by itself, so the names must
            // be plain ASCII.
            argument = RecorderMedia(std::string(argument.begin() + 6, argument.end()).c_str());
        }
        arguments.push_back(argument);
    }
    RecorderResult run = RunRecorder(arguments, folder.Path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.out << run.err;
    // Both streams are searched as one text, so a row does not say which of them carries its
    // message.
    EXPECT_NE((run.out + run.err).find(GetParam().message), std::string::npos)
        << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(Arguments, RecorderArguments, testing::ValuesIn(argumentCases),
                         [](const testing::TestParamInfo<ArgumentCase>& info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the table and hold only letters and digits.
                             return std::string(info.param.name);
                         });

} // namespace

// --demux reads its input whole to check it: one past the limit is refused with the limit named,
// before any graph is built. The file is sparse: only its header is written.
TEST(RecorderArgumentsLargeInput, DemuxRefusesAnInputOverItsLimit) {
    ScratchFolder folder;
    std::wstring input = folder.File(L"large.wav");
    ASSERT_TRUE(WriteFileBytes(input, {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}));
    HANDLE file = CreateFileW(input.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = (1ll << 30) + 1;
    EXPECT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
    CloseHandle(file);
    RecorderResult run = RunRecorder(
        {L"--demux", L"--input", input, L"--output", folder.File(L"out.bin")}, folder.Path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 6u) << run.out << run.err;
    EXPECT_NE(run.err.find("--demux takes inputs of up to 1 GiB"), std::string::npos) << run.err;
}
