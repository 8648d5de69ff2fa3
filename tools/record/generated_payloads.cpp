/*
 * Builds a stream one picture per call: Next draws a length, puts the start codes in front and
 * fills the rest from Random until exactly the requested size is produced. Lengths and fill bytes
 * draw on the same state, so an added or reordered call to Random changes the whole stream after
 * it.
 */
#include "tools/record/generated_payloads.h"

#include <algorithm>
#include <cstring>

namespace {

// 720 x 576, 4:3, 25 pictures per second, variable bit rate.
constexpr BYTE sequenceHeader[] = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02,
                                   0x40, 0x23, 0xFF, 0xFF, 0xE3, 0x80};
// A closed group of pictures at time code 0.
constexpr BYTE groupHeader[] = {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40};
constexpr BYTE intraPicture[] = {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8};
constexpr BYTE predictedPicture[] = {0x00, 0x00, 0x01, 0x00, 0x00, 0x57, 0xFF, 0xF8};
constexpr BYTE sliceStart[] = {0x00, 0x00, 0x01, 0x01};

template <size_t N> void Put(std::vector<BYTE>& payload, const BYTE (&bytes)[N]) {
    payload.insert(payload.end(), bytes, bytes + N);
}

} // namespace

GeneratedPayloads::GeneratedPayloads(std::uint64_t size, std::uint32_t maxSample)
    : size(size), maxSample(maxSample) {}

std::uint64_t GeneratedPayloads::Random() {
    // splitmix64
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

bool GeneratedPayloads::Next(std::vector<BYTE>& payload) {
    if (produced == size) {
        return false;
    }
    std::uint32_t least = std::max<std::uint32_t>(maxSample / 2, 1);
    // With maxSample 1000 this draws 500 to 1000 bytes. maxSample has to be at least 1, since 0
    // would make the divisor 0.
    std::uint64_t length = least + Random() % (maxSample - least + 1);
    length = std::min(length, size - produced);

    payload.clear();
    if (index % picturesPerSequence == 0) {
        Put(payload, sequenceHeader);
        Put(payload, groupHeader);
        Put(payload, intraPicture);
    } else {
        Put(payload, predictedPicture);
    }
    Put(payload, sliceStart);
    // The last sample can be shorter than its start codes: with 10 bytes left, the 12 of a
    // predicted picture are cut to 10 and the fill loop does not run.
    size_t fixed = std::min<size_t>(payload.size(), length);
    payload.resize(length);
    // Slice data without zero bytes cannot imitate a start code.
    for (size_t i = fixed; i < payload.size(); i += 8) {
        // The mask sets the lowest bit in each of the eight bytes, which makes every one nonzero.
        std::uint64_t bits = Random() | 0x0101010101010101ull;
        std::memcpy(payload.data() + i, &bits, std::min<size_t>(8, payload.size() - i));
    }
    produced += length;
    ++index;
    return true;
}
