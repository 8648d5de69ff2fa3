/*
 * Builds a WAV file in memory: a 44-byte header put together field by field, low byte first, and
 * the samples after it.
 */
#include "tests/support/wave_file.h"

#include <algorithm>
#include <cstring>

std::vector<BYTE> WaveFile(uint32_t rate, const std::vector<BYTE>& data) {
    const auto dataBytes = static_cast<uint32_t>(data.size());
    std::vector<BYTE> file(44 + data.size());
    auto put = [&](size_t offset, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            file[offset + i] = static_cast<BYTE>(value >> (8 * i));
        }
    };
    memcpy(&file[0], "RIFF", 4);
    // The RIFF size leaves out its own 8-byte chunk header: 44 + data - 8.
    put(4, 36 + dataBytes, 4);
    memcpy(&file[8], "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2); // PCM
    put(22, 1, 2); // one channel
    put(24, rate, 4);
    // Bytes per second: 44,100 Hz gives 88,200.
    put(28, rate * 2, 4);
    put(32, 2, 2);
    put(34, 16, 2);
    memcpy(&file[36], "data", 4);
    put(40, dataBytes, 4);
    std::copy(data.begin(), data.end(), file.begin() + 44);
    return file;
}
