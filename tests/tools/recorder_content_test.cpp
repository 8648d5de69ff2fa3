// What the check expects a parser's stream to carry, read from the input itself, against what
// ffmpeg copies out of the same file: for the inputs whose parser this runtime may lack.
#include "tests/support/scratch.h"
#include "tests/tools/recorder_process.h"
#include "tools/record/stream_content.h"

#include <gtest/gtest.h>

namespace {

struct ContentCase {
    const char* name;
    const char* input;
    unsigned stream;
    const char* copied; // the stream as ffmpeg copies it out
};

const ContentCase contentCases[] = {
    {"MpegSystemVideo", "clip.mpg", 1, "clip.m1v"},
    {"MpegSystemAudio", "clip.mpg", 2, "clip.mp2"},
};

void PrintTo(const ContentCase& row, std::ostream* out) {
    *out << row.name;
}

class RecorderStreamContent : public testing::TestWithParam<ContentCase> {};

TEST_P(RecorderStreamContent, MatchesWhatFfmpegCopiesOut) {
    const ContentCase& row = GetParam();
    StreamContent content = ReadStreamContent(RecorderMedia(row.input), row.stream);
    EXPECT_EQ(content.failure, "");
    std::vector<BYTE> copied = ReadFileBytes(RecorderMedia(row.copied));
    ASSERT_FALSE(copied.empty());
    EXPECT_EQ(content.bytes, copied);
}

INSTANTIATE_TEST_SUITE_P(Content, RecorderStreamContent, testing::ValuesIn(contentCases),
                         [](const testing::TestParamInfo<ContentCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
