// What a failed run leaves of its output: a file it created and left empty is removed, any other
// output stays and the recorder says so.
#include "tests/support/scratch.h"
#include "tools/record/failed_output.h"

#include <gtest/gtest.h>

namespace {

struct FailedOutputCase {
    const char* name;
    bool existedBefore;
    std::vector<BYTE> content; // what the file holds after the failed run
    const char* said;
    bool remains;
};

const FailedOutputCase failedOutputCases[] = {
    {"CreatedEmpty", false, {}, "removed the empty output", false},
    {"CreatedWithData", false, {1, 2, 3}, "left the output ", true},
    {"EmptyFromBefore", true, {}, "left the output ", true},
    {"DataFromBefore", true, {1, 2, 3}, "as it is, 3 bytes", true},
};

void PrintTo(const FailedOutputCase& row, std::ostream* out) {
    *out << row.name;
}

class RecorderFailedOutput : public testing::TestWithParam<FailedOutputCase> {};

TEST_P(RecorderFailedOutput, RemovedOrNamed) {
    const FailedOutputCase& row = GetParam();
    ScratchFolder folder;
    std::wstring path = folder.File(L"out.bin");
    ASSERT_TRUE(WriteFileBytes(path, row.content));
    std::string said = SettleFailedOutput(path, L"out.bin", row.existedBefore);
    EXPECT_NE(said.find(row.said), std::string::npos) << said;
    EXPECT_NE(said.find("out.bin"), std::string::npos) << said;
    EXPECT_EQ(GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES, row.remains);
}

TEST(RecorderFailedOutput, NothingToSayWithoutAFile) {
    ScratchFolder folder;
    EXPECT_EQ(SettleFailedOutput(folder.File(L"none.bin"), L"none.bin", false), "");
}

INSTANTIATE_TEST_SUITE_P(Outputs, RecorderFailedOutput, testing::ValuesIn(failedOutputCases),
                         [](const testing::TestParamInfo<FailedOutputCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
