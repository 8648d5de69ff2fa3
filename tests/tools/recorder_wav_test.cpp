// --wav: a parser's PCM stream recorded into a WAV file that plays: its header says what the
// samples are and how many, and its data chunk holds them as the input did.
#include "tests/support/scratch.h"
#include "tests/tools/recorder_process.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Bytes = std::vector<BYTE>;

std::uint32_t At32(const Bytes& bytes, size_t position) {
    return std::uint32_t(bytes[position]) | std::uint32_t(bytes[position + 1]) << 8 |
           std::uint32_t(bytes[position + 2]) << 16 | std::uint32_t(bytes[position + 3]) << 24;
}

// The body of the WAV file's chunk `id`, as its header gives the size; empty when there is none.
Bytes Chunk(const Bytes& wav, const char* id) {
    for (size_t position = 12; position + 8 <= wav.size();) {
        size_t size = At32(wav, position + 4), begin = position + 8;
        if (std::memcmp(&wav[position], id, 4) == 0) {
            return Bytes(wav.begin() + std::ptrdiff_t(begin),
                         wav.begin() + std::ptrdiff_t(std::min(wav.size(), begin + size)));
        }
        position = begin + size + (size & 1);
    }
    return {};
}

struct WavCase {
    const char* name;
    const char* input;
    std::vector<std::wstring> options;
    const char* samples;  // the raw samples ffmpeg wrote of the same tone
    const char* formatOf; // a WAV file whose format the output's must have
};

const WavCase wavCases[] = {
    {"Pcm16Bit", "tone.wav", {}, "tone.pcm", "tone.wav"},
    {"Pcm24Bit", "tone24.wav", {}, "tone24.pcm", "tone24.wav"},
    {"Float", "float.wav", {}, "float.pcm", "float.wav"},
    {"SixChannels", "six.wav", {}, "six.pcm", "six.wav"},
    {"AviAudio", "clip.avi", {L"--stream", L"2"}, "clip.pcm", "tone.wav"},
};

void PrintTo(const WavCase& row, std::ostream* out) {
    *out << row.name;
}

class RecorderWav : public testing::TestWithParam<WavCase> {};

TEST_P(RecorderWav, PlayableFileAroundTheSamples) {
    const WavCase& row = GetParam();
    ScratchFolder folder;
    std::vector<std::wstring> options = {L"--wav"};
    options.insert(options.end(), row.options.begin(), row.options.end());
    ExpectDemuxPasses(row.input, options, folder.File(L"out.wav"), folder.Path());

    Bytes wav = ReadFileBytes(folder.File(L"out.wav"));
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVE", 4), 0);
    EXPECT_EQ(At32(wav, 4), wav.size() - 8);
    EXPECT_EQ(Chunk(wav, "data"), ReadFileBytes(RecorderMedia(row.samples)));
    // Channels, rate, byte rate, block size and bits as in a WAV file of the same samples.
    Bytes format = Chunk(wav, "fmt "),
          expected = Chunk(ReadFileBytes(RecorderMedia(row.formatOf)), "fmt ");
    ASSERT_GE(format.size(), 16u);
    ASSERT_GE(expected.size(), 16u);
    EXPECT_EQ(Bytes(format.begin() + 2, format.begin() + 16),
              Bytes(expected.begin() + 2, expected.begin() + 16));
    // An extensible format stays one, with its channel mask and SubFormat.
    if (expected[0] == 0xFE && expected[1] == 0xFF) {
        EXPECT_EQ(format, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Wav, RecorderWav, testing::ValuesIn(wavCases),
                         [](const testing::TestParamInfo<WavCase>& info) {
                             return std::string(info.param.name);
                         });

// An odd data chunk is followed by its pad byte, which the RIFF size counts.
TEST(RecorderWavPadByte, FollowsAnOddDataChunk) {
    ScratchFolder folder;
    Bytes input = {'R', 'I', 'F', 'F', 0, 0, 0,   0,   'W', 'A',  'V',  'E',  'f', 'm',  't',
                   ' ', 16,  0,   0,   0, 1, 0,   1,   0,   0x40, 0x1F, 0,    0,   0x40, 0x1F,
                   0,   0,   1,   0,   8, 0, 'd', 'a', 't', 'a',  0x41, 0x1F, 0,   0};
    Bytes samples(8001);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = BYTE(0x80 + i % 64);
    }
    input.insert(input.end(), samples.begin(), samples.end());
    ASSERT_TRUE(WriteFileBytes(folder.File(L"odd.wav"), input));
    RecorderResult run = RunRecorder({L"--demux", L"--wav", L"--input", folder.File(L"odd.wav"),
                                      L"--output", folder.File(L"out.wav")},
                                     folder.Path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    Bytes wav = ReadFileBytes(folder.File(L"out.wav"));
    ASSERT_EQ(wav.size() % 2, 0u);
    EXPECT_EQ(At32(wav, 4), wav.size() - 8);
    EXPECT_EQ(Chunk(wav, "data"), samples);
    EXPECT_EQ(wav.back(), 0);
}

} // namespace
