/*
 * Checks the helpers that build frame headers and recognise sequence headers, using plain values
 * and no dump object. Times in 100 ns units become 90 kHz ticks, ticks and length become an 8-byte
 * header, and the ready-made framed end code must agree with what the encoder produces.
 */
#include "delivery/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

namespace {

struct TickCase {
    REFERENCE_TIME time;
    int32_t ticks;
};

void PrintTo(const TickCase& c, std::ostream* out) {
    *out << "time " << c.time;
}

class TicksAt90kHzTest : public testing::TestWithParam<TickCase> {};

// The tick count is time * 9 / 1000: 112 gives 1.008 and so 1, 111 gives 0.999 and so 0, and -1111
// gives -9.999 and so -9, not -10.
TEST_P(TicksAt90kHzTest, TruncatesTowardZeroAndWrapsAt32Bits) {
    EXPECT_EQ(TicksAt90kHz(GetParam().time), GetParam().ticks);
}

// The last two rows sit on either side of the 32-bit limit: one more unit of time takes the count
// from 2'147'483'647 to 2'147'483'648, which wraps to the lowest value. That value is written as a
// subtraction because its positive half does not fit an int.
INSTANTIATE_TEST_SUITE_P(HeaderTimes, TicksAt90kHzTest,
                         testing::Values(TickCase{112, 1}, TickCase{111, 0}, TickCase{-1111, -9},
                                         TickCase{10'000'000, 90'000},
                                         TickCase{238'609'294'222, 2'147'483'647},
                                         TickCase{238'609'294'223, -2'147'483'647 - 1}));

TEST(FrameHeader, HoldsLittleEndianTicksThenLength) {
    const FrameHeader header = EncodeFrameHeader(10'000'000, 1000);
    const FrameHeader expected = {0x90, 0x5F, 0x01, 0x00, 0xE8, 0x03, 0x00, 0x00};
    EXPECT_EQ(header, expected);

    // -1111 becomes -9 ticks, stored as F7 FF FF FF, and a length of -1 is stored as four FF bytes
    // without being rejected.
    const FrameHeader negative = EncodeFrameHeader(-1111, -1);
    const FrameHeader negativeExpected = {0xF7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(negative, negativeExpected);
}

TEST(FramedEndCode, IsAFrameHeaderOfLengthFourAndTheEndCode) {
    const FrameHeader header = EncodeFrameHeader(0, 4);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), kFramedEndCode.begin()));
    // The code follows the 8 header bytes, whose ticks are zero.
    EXPECT_TRUE(std::equal(kEndCode.begin(), kEndCode.end(), kFramedEndCode.begin() + 8));
}

struct SequenceHeaderCase {
    const char* label;
    std::vector<BYTE> payload;
    // Passed separately from the payload so that a case can give a length that does not match it,
    // such as -4 for four bytes.
    int length;
    bool begins;
};

void PrintTo(const SequenceHeaderCase& c, std::ostream* out) {
    *out << c.label;
}

class SequenceHeaderTest : public testing::TestWithParam<SequenceHeaderCase> {};

// A full start code is needed at offset 0: three bytes are too few, and the same code at offset 4
// of eight bytes does not count.
TEST_P(SequenceHeaderTest, LooksOnlyAtTheStart) {
    const SequenceHeaderCase& c = GetParam();
    EXPECT_EQ(BeginsWithSequenceHeader(c.payload.data(), c.length), c.begins);
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, SequenceHeaderTest,
    testing::Values(
        SequenceHeaderCase{"three bytes", {0x00, 0x00, 0x01}, 3, false},
        SequenceHeaderCase{"header alone", {0x00, 0x00, 0x01, 0xB3}, 4, true},
        SequenceHeaderCase{"header and data", {0x00, 0x00, 0x01, 0xB3, 0x12, 0x34}, 6, true},
        SequenceHeaderCase{"end code", {0x00, 0x00, 0x01, 0xB7}, 4, false},
        SequenceHeaderCase{"negative length", {0x00, 0x00, 0x01, 0xB3}, -4, false},
        SequenceHeaderCase{
            "header at offset 4", {0x47, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xB3}, 8, false}));

} // namespace
