/*
 * Makes the same input on each run, and from it the output due when end codes are inserted.
 */
#include "tests/tools/mpeg_input.h"

namespace {

constexpr BYTE sequenceHeader[] = {0x00, 0x00, 0x01, 0xB3};
constexpr BYTE endCode[] = {0x00, 0x00, 0x01, 0xB7};

} // namespace

std::vector<BYTE> MpegLikeInput() {
    std::vector<BYTE> input;
    for (size_t sequence = 0; sequence < inputSequences; ++sequence) {
        input.insert(input.end(), sequenceHeader, sequenceHeader + 4);
        for (size_t i = 4; i < sequenceBytes; ++i) {
            // The remainder plus 1 lies between 1 and 255, so no zero byte, and thus no start
            // code, can arise after the header.
            input.push_back(BYTE(1 + (sequence * 31 + i * 7) % 255));
        }
    }
    return input;
}

std::vector<BYTE> WithEndCodes(const std::vector<BYTE>& input) {
    std::vector<BYTE> output;
    // The division drops an incomplete last sequence.
    for (size_t sequence = 0; sequence < input.size() / sequenceBytes; ++sequence) {
        if (sequence > 0) {
            output.insert(output.end(), endCode, endCode + 4);
        }
        auto begin = input.begin() + sequence * sequenceBytes;
        output.insert(output.end(), begin, begin + sequenceBytes);
    }
    return output;
}
