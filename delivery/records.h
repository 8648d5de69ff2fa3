#pragma once

#include <windows.h>
#include <strmif.h>

#include <array>
#include <cstdint>

// The byte records that delivery emits beside the payloads: MPEG video start
// codes and the 90 kHz time-and-length frame header of framed output.

inline constexpr std::array<BYTE, 4> kSequenceHeader = {0x00, 0x00, 0x01, 0xB3};
inline constexpr std::array<BYTE, 4> kEndCode = {0x00, 0x00, 0x01, 0xB7};
// A frame header and the end code, handed over as one record.
inline constexpr std::array<BYTE, 12> kFramedEndCode = {
    0x00, 0x00, 0x00, 0x00, // time 0
    0x04, 0x00, 0x00, 0x00, // length 4
    0x00, 0x00, 0x01, 0xB7,
};

using FrameHeader = std::array<BYTE, 8>;

// Only the start of the payload counts; a negative length holds nothing.
bool BeginsWithSequenceHeader(const BYTE* data, int length);

// time * 9 / 1000 truncated toward zero; the low 32 bits of the quotient as a
// signed value, so the result wraps after 2^31 - 1 ticks.
int32_t TicksAt90kHz(REFERENCE_TIME time);

// Little-endian 90 kHz time, then the length of the payload that follows.
FrameHeader EncodeFrameHeader(REFERENCE_TIME time, int payloadLength);
