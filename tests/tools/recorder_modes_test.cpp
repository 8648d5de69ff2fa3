// One recorder run per output mode, each checked against an oracle of its own rather than the
// recorder's verdict alone.
#include "tests/support/scratch.h"
#include "tests/tools/mpeg_input.h"
#include "tests/tools/recorder_process.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Bytes = std::vector<BYTE>;

const Bytes priorContent = {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'};
constexpr const wchar_t* sampleSize = L"4096";

struct ModeCase {
    const char* name;
    std::vector<std::wstring> options;
    Bytes (*expected)(const Bytes& input);
    const char* shown; // what stdout must also show, or null
};

Bytes Same(const Bytes& input) {
    return input;
}

Bytes AfterPrior(const Bytes& input) {
    Bytes output = priorContent;
    output.insert(output.end(), input.begin(), input.end());
    return output;
}

// 300,000 bytes let two of the writer's 131,072-byte pieces through.
Bytes TwoWriterPieces(const Bytes& input) {
    return Bytes(input.begin(), input.begin() + 2 * 131072);
}

const ModeCase modeCases[] = {
    {"FileNew", {}, Same, nullptr},
    {"FileAppend", {L"--append"}, AfterPrior, nullptr},
    {"FileSizeLimit",
     {L"--size-limit", L"300000"},
     TwoWriterPieces,
     "refuses whole pieces of 131072 bytes once they would pass it: 262144 of the 400000 bytes"},
    {"FileEndCodes", {L"--end-codes"}, WithEndCodes, nullptr},
    {"BufferCallbackEndCodes", {L"--callback", L"buffer", L"--end-codes"}, WithEndCodes, nullptr},
    // End codes reach the buffer callback and the file only, and the summary says so.
    {"TimedCallback",
     {L"--callback", L"timed", L"--end-codes"},
     Same,
     "none: they go only to the buffer callback and the file"},
    {"SampleCallback", {L"--callback", L"sample", L"--rate", L"50M"}, Same, nullptr},
    {"FlaggedCallback", {L"--callback", L"flagged", L"--sync-every", L"3"}, Same, nullptr},
};

void PrintTo(const ModeCase& row, std::ostream* out) {
    *out << row.name;
}

class RecorderModes : public testing::TestWithParam<ModeCase> {};

TEST_P(RecorderModes, WritesWhatTheModeDelivers) {
    const ModeCase& mode = GetParam();
    ScratchFolder folder;
    Bytes input = MpegLikeInput();
    ASSERT_TRUE(WriteFileBytes(folder.File(L"input.bin"), input));
    ASSERT_TRUE(WriteFileBytes(folder.File(L"out.bin"), priorContent));

    std::vector<std::wstring> arguments = {L"--input",       folder.File(L"input.bin"),
                                           L"--output",      folder.File(L"out.bin"),
                                           L"--sample-size", sampleSize};
    arguments.insert(arguments.end(), mode.options.begin(), mode.options.end());
    RecorderResult run = RunRecorder(arguments, folder.Path());

    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    EXPECT_NE(run.out.find("passed"), std::string::npos) << run.out;
    if (mode.shown) {
        EXPECT_NE((run.out + run.err).find(mode.shown), std::string::npos) << run.out << run.err;
    }
    // Plain LF lines, and in a log no progress frames: only the bar's final line.
    EXPECT_EQ((run.out + run.err).find('\r'), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.err.find("100%"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFileBytes(folder.File(L"out.bin")), mode.expected(input));
}

INSTANTIATE_TEST_SUITE_P(Modes, RecorderModes, testing::ValuesIn(modeCases),
                         [](const testing::TestParamInfo<ModeCase>& info) {
                             return std::string(info.param.name);
                         });

std::int32_t LittleEndian(const BYTE* bytes) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return std::int32_t(value);
}

// At 10,000,000 bytes per second a byte offset is its own reference time, so each frame header
// must hold offset * 9 / 1000 of the latest sync point; every second sample is one. A framed
// end code reads as a frame of time 0 holding the 4-byte code.
TEST(RecorderFramed, RecordsCarryTheSyncPointTimesAndTheEndCodes) {
    ScratchFolder folder;
    Bytes input = MpegLikeInput();
    ASSERT_TRUE(WriteFileBytes(folder.File(L"input.bin"), input));
    RecorderResult run =
        RunRecorder({L"--input", folder.File(L"input.bin"), L"--output", folder.File(L"out.bin"),
                     L"--sample-size", sampleSize, L"--callback", L"buffer", L"--framed",
                     L"--end-codes", L"--rate", L"10000000", L"--sync-every", L"2"},
                    folder.Path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;

    const BYTE endCode[] = {0x00, 0x00, 0x01, 0xB7};
    Bytes output = ReadFileBytes(folder.File(L"out.bin")), payloads;
    size_t position = 0, samples = 0, endCodes = 0;
    std::int64_t sampleOffset = 0, syncOffset = 0;
    while (position + 8 <= output.size()) {
        std::int32_t time = LittleEndian(&output[position]);
        std::int32_t length = LittleEndian(&output[position + 4]);
        ASSERT_GE(length, 0);
        ASSERT_LE(position + 8 + size_t(length), output.size());
        const BYTE* payload = &output[position + 8];
        if (length == 4 && time == 0 && std::memcmp(payload, endCode, 4) == 0) {
            ++endCodes;
        } else {
            if (samples % 2 == 0) {
                syncOffset = sampleOffset;
            }
            EXPECT_EQ(time, syncOffset * 9 / 1000) << "sample " << samples;
            sampleOffset += length;
            ++samples;
        }
        payloads.insert(payloads.end(), payload, payload + length);
        position += 8 + size_t(length);
    }
    EXPECT_EQ(position, output.size());
    EXPECT_EQ(endCodes, inputSequences - 1);
    EXPECT_EQ(payloads, WithEndCodes(input));
}

// The root script hands over the names as typed; the summary shows them instead of the paths
// that the recorder opens.
TEST(RecorderNames, SummaryShowsTheNamesAsTyped) {
    ScratchFolder folder;
    SetEnvironmentVariableW(L"VXDUMP_TYPED_OUTPUT", L"clips/out.bin");
    RecorderResult run =
        RunRecorder({L"--mib", L"1", L"--output", folder.File(L"out.bin")}, folder.Path());
    SetEnvironmentVariableW(L"VXDUMP_TYPED_OUTPUT", nullptr);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    EXPECT_NE(run.out.find("output            clips/out.bin (file"), std::string::npos) << run.out;
    EXPECT_TRUE(FileExists(folder.File(L"out.bin")));
}

TEST(RecorderGenerated, DefaultStreamNeedsNoInput) {
    ScratchFolder folder;
    RecorderResult run = RunRecorder({L"--mib", L"1"}, folder.Path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    Bytes output = ReadFileBytes(folder.File(L"recording.bin"));
    ASSERT_EQ(output.size(), 1u << 20);
    EXPECT_EQ(Bytes(output.begin(), output.begin() + 4), (Bytes{0x00, 0x00, 0x01, 0xB3}));
}

} // namespace
