// --demux: the runtime's file source and parser upstream of VXDump, on audio files that ffmpeg
// made; the file must hold what the parser's stream carries, checked against an oracle of the
// test's own.
#include "tests/support/scratch.h"
#include "tests/tools/recorder_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using Bytes = std::vector<BYTE>;

Bytes WholeFile(const Bytes& input) {
    return input; // an MP2 file as ffmpeg writes it holds nothing but its frames
}

// The frames after the ID3v2 tag, whose header gives its length in 7-bit bytes; the first frame
// is the encoder's information frame, which the splitter passes on as any other.
Bytes AfterTag(const Bytes& input) {
    size_t tag = 10 + (size_t(input[6]) << 21 | size_t(input[7]) << 14 | size_t(input[8]) << 7 |
                       size_t(input[9]));
    return Bytes(input.begin() + std::ptrdiff_t(tag), input.end());
}

struct DemuxCase {
    const char* name;
    const char* input;
    std::vector<std::wstring> options;
    // The raw samples ffmpeg wrote of the same tone, the WAV file's data chunk; else what the
    // function takes from the input.
    const char* samples;
    Bytes (*expected)(const Bytes& input) = nullptr;
    size_t firstBytes = 0; // when not 0, only so many bytes of it
};

// A WAV file with an extensible format is named by its SubFormat, and comes through as any other.
const DemuxCase demuxCases[] = {
    {"Wav", "tone.wav", {}, "tone.pcm"},
    {"Wav24Bit", "tone24.wav", {}, "tone24.pcm"},
    {"WavFloat", "float.wav", {}, "float.pcm"},
    {"WavSixChannels", "six.wav", {}, "six.pcm"},
    {"Mp2", "tone.mp2", {}, nullptr, WholeFile},
    // Each stream of an AVI file as ffmpeg copies it out: the stream's chunks of the movi list.
    {"AviVideo", "clip.avi", {L"--stream", L"1"}, "clip.yuv"},
    {"AviAudio", "clip.avi", {L"--stream", L"2"}, "clip.pcm"},
    // RGB frames, whose subtypes are no four-character codes.
    {"AviRgb24", "rgb24.avi", {}, "rgb24.rgb"},
    {"AviRgb32", "rgb32.avi", {}, "rgb32.rgb"},
    {"TaggedMp3", "tagged.mp3", {}, nullptr, AfterTag},
    // 200,000 bytes let one of the writer's 131,072-byte pieces through.
    {"WavSizeLimit", "tone.wav", {L"--size-limit", L"200000"}, "tone.pcm", nullptr, 131072},
};

Bytes Expected(const DemuxCase& row) {
    Bytes expected = row.samples ? ReadFileBytes(RecorderMedia(row.samples))
                                 : row.expected(ReadFileBytes(RecorderMedia(row.input)));
    if (row.firstBytes && expected.size() > row.firstBytes) {
        expected.resize(row.firstBytes);
    }
    return expected;
}

void PrintTo(const DemuxCase& row, std::ostream* out) {
    *out << row.name;
}

class RecorderDemux : public testing::TestWithParam<DemuxCase> {};

TEST_P(RecorderDemux, FileHoldsWhatTheStreamCarries) {
    const DemuxCase& row = GetParam();
    ScratchFolder folder;
    ExpectDemuxPasses(row.input, row.options, folder.File(L"out.bin"), folder.Path());
    Bytes expected = Expected(row);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ReadFileBytes(folder.File(L"out.bin")), expected);
}

INSTANTIATE_TEST_SUITE_P(Demux, RecorderDemux, testing::ValuesIn(demuxCases),
                         [](const testing::TestParamInfo<DemuxCase>& info) {
                             return std::string(info.param.name);
                         });

// WAV files as other programs leave them: cut within a frame, or with an odd data chunk, with or
// without the pad byte after it. What is due is the whole frames the file holds; a parser that
// delivers less is named as the cause, with exit code 9, and the output must hold all it did
// deliver. The runtime's WAVE parser delivers nothing of an odd chunk followed by its pad byte.
struct WavShapeCase {
    const char* name;
    WORD channels, bits;
    size_t dataBytes; // in the data chunk's header
    size_t heldBytes; // of them in the file
    bool padByte;     // after an odd chunk
    DWORD exitCode;
};

const WavShapeCase wavShapeCases[] = {
    {"CutWithinAFrame", 2, 16, 40'000, 39'998, false, 0},
    {"CutWithinAMonoFrame", 1, 16, 16'002, 16'001, false, 0},
    {"OddChunkAtTheEnd", 1, 8, 8'001, 8'001, false, 0},
    {"OddChunkWithItsPadByte", 1, 8, 8'001, 8'001, true, 9},
};

void PrintTo(const WavShapeCase& row, std::ostream* out) {
    *out << row.name;
}

void Put(Bytes& into, const char* text) {
    into.insert(into.end(), text, text + 4);
}

void Put(Bytes& into, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        into.push_back(BYTE(value >> (8 * i)));
    }
}

Bytes ShapedWav(const WavShapeCase& row, const Bytes& samples) {
    WORD frame = WORD(row.channels * row.bits / 8);
    Bytes wav;
    Put(wav, "RIFF");
    Put(wav, std::uint32_t(4 + 24 + 8 + row.dataBytes + (row.dataBytes & 1)), 4);
    Put(wav, "WAVE");
    Put(wav, "fmt ");
    Put(wav, 16, 4);
    Put(wav, 1, 2); // PCM
    Put(wav, row.channels, 2);
    Put(wav, 8000, 4);
    Put(wav, 8000u * frame, 4);
    Put(wav, frame, 2);
    Put(wav, row.bits, 2);
    Put(wav, "data");
    Put(wav, std::uint32_t(row.dataBytes), 4);
    wav.insert(wav.end(), samples.begin(), samples.begin() + std::ptrdiff_t(row.heldBytes));
    if (row.padByte) {
        wav.push_back(0);
    }
    return wav;
}

class RecorderDemuxWavShapes : public testing::TestWithParam<WavShapeCase> {};

TEST_P(RecorderDemuxWavShapes, DueAreTheWholeFramesAndAShortParserIsNamed) {
    const WavShapeCase& row = GetParam();
    ScratchFolder folder;
    Bytes samples(row.heldBytes);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = BYTE(i * 7 + i / 251);
    }
    ASSERT_TRUE(WriteFileBytes(folder.File(L"in.wav"), ShapedWav(row, samples)));
    RecorderResult run = RunRecorder(
        {L"--demux", L"--input", folder.File(L"in.wav"), L"--output", folder.File(L"out.bin")},
        folder.Path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.out << run.err;

    size_t frame = row.channels * row.bits / 8;
    Bytes due(samples.begin(), samples.begin() + std::ptrdiff_t(row.heldBytes / frame * frame));
    Bytes written = ReadFileBytes(folder.File(L"out.bin"));
    if (run.exitCode == 9) {
        ASSERT_LT(written.size(), due.size());
        due.resize(written.size());
        std::string named = "Wave Parser delivered " + std::to_string(written.size()) + " of the " +
                            std::to_string(row.heldBytes / frame * frame) + " bytes";
        EXPECT_NE(run.out.find(named), std::string::npos) << run.out;
        // The run failed: what became of its output is said.
        EXPECT_NE(run.out.find(written.empty() ? "removed the empty output" : "left the output"),
                  std::string::npos)
            << run.out;
    }
    EXPECT_EQ(written, due);
}

INSTANTIATE_TEST_SUITE_P(Demux, RecorderDemuxWavShapes, testing::ValuesIn(wavShapeCases),
                         [](const testing::TestParamInfo<WavShapeCase>& info) {
                             return std::string(info.param.name);
                         });

// An MPEG-1 system stream goes through where the runtime's MPEG-1 splitter splits it; a runtime
// whose parsers all refuse it gets its own exit code and says so.
struct SystemStreamCase {
    const char* name;
    const wchar_t* stream;
    const char* copied; // the stream as ffmpeg copies it out
};

const SystemStreamCase systemStreamCases[] = {
    {"Video", L"1", "clip.m1v"},
    {"Audio", L"2", "clip.mp2"},
};

void PrintTo(const SystemStreamCase& row, std::ostream* out) {
    *out << row.name;
}

// The parsers tried, "NAME: why; NAME: why" in the parentheses after "takes": none twice.
bool NamesEachParserOnce(const std::string& message) {
    size_t begin = message.find(" (", message.find("takes"));
    size_t end = message.rfind(')');
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
        return false;
    }
    std::string list = message.substr(begin + 2, end - begin - 2);
    std::vector<std::string> names;
    for (size_t position = 0; position < list.size();) {
        size_t colon = list.find(": ", position);
        if (colon == std::string::npos) {
            break;
        }
        std::string name = list.substr(position, colon - position);
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            return false;
        }
        names.push_back(name);
        size_t next = list.find("; ", colon);
        position = next == std::string::npos ? list.size() : next + 2;
    }
    return names.size() > 1;
}

class RecorderDemuxSystemStream : public testing::TestWithParam<SystemStreamCase> {};

TEST_P(RecorderDemuxSystemStream, RecordedOrRefusedInOneSentence) {
    ScratchFolder folder;
    RecorderResult run =
        RunRecorder({L"--demux", L"--stream", GetParam().stream, L"--input",
                     RecorderMedia("clip.mpg"), L"--output", folder.File(L"out.bin")},
                    folder.Path());
    ASSERT_TRUE(run.finished);
    if (run.exitCode == 7) {
        EXPECT_NE(run.err.find("the runtime cannot split"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("MPEG-1 system streams"), std::string::npos) << run.err;
        EXPECT_TRUE(NamesEachParserOnce(run.err)) << run.err;
        return;
    }
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    EXPECT_EQ(ReadFileBytes(folder.File(L"out.bin")),
              ReadFileBytes(RecorderMedia(GetParam().copied)));
}

INSTANTIATE_TEST_SUITE_P(Demux, RecorderDemuxSystemStream, testing::ValuesIn(systemStreamCases),
                         [](const testing::TestParamInfo<SystemStreamCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
