#pragma once
// WAV files for graphs that start with the runtime's file source and wave parser.
#include <windows.h>

#include <cstdint>
#include <vector>

// The runtime's wave parser; mingw-w64's headers lack its id.
inline constexpr CLSID WaveParserClassId = {
    0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};

// A 16-bit mono PCM file at `rate` Hz whose data chunk is `data` (an even number of bytes).
std::vector<BYTE> WaveFile(uint32_t rate, const std::vector<BYTE>& data);
