#include "delivery/records.h"

#include <cstring>

namespace {

void PutLittleEndian32(BYTE* out, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<BYTE>(bits >> (8 * i));
    }
}

} // namespace

bool BeginsWithSequenceHeader(const BYTE* data, int length) {
    return length >= static_cast<int>(kSequenceHeader.size()) &&
           std::memcmp(data, kSequenceHeader.data(), kSequenceHeader.size()) == 0;
}

int32_t TicksAt90kHz(REFERENCE_TIME time) {
    // The product wraps in 64 bits like the signed arithmetic it stands for,
    // without the undefined behaviour of a signed overflow.
    const auto product = static_cast<int64_t>(static_cast<uint64_t>(time) * 9u);
    return static_cast<int32_t>(static_cast<uint32_t>(product / 1000));
}

FrameHeader EncodeFrameHeader(REFERENCE_TIME time, int payloadLength) {
    FrameHeader header{};
    PutLittleEndian32(header.data(), TicksAt90kHz(time));
    PutLittleEndian32(header.data() + 4, payloadLength);
    return header;
}
