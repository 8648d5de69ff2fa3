// The scratch folder: one per test, in Windows form, with whole-file helpers.
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

TEST(ScratchFolderTest, GivesEachTestAnEmptyFolderForFiles) {
    ScratchFolder scratch;
    // Skips the drive letter, which may be any, and compares the colon and backslash after it.
    EXPECT_EQ(scratch.Path().substr(1, 2), L":\\");
    EXPECT_NE(scratch.Path().find(L"ScratchFolderTest.GivesEachTestAnEmptyFolderForFiles"),
              std::wstring::npos);
    std::wstring file = scratch.File(L"data.bin");
    EXPECT_FALSE(FileExists(file));

    std::vector<BYTE> bytes = {0, 1, 2, 0xFF};
    ASSERT_TRUE(WriteFileBytes(file, bytes));
    EXPECT_TRUE(FileExists(file));
    EXPECT_EQ(ReadFileBytes(file), bytes);
    EXPECT_FALSE(FileExists(scratch.Path()));

    // The second object has the same path, since the test is the same, and its constructor removes
    // the file.
    ScratchFolder again;
    EXPECT_FALSE(FileExists(file));
}
