#pragma once
// The chunks of a RIFF file (WAV, AVI): a four-character id, a little-endian size, the body,
// padded to an even size.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

inline std::uint16_t LittleEndian16(const BYTE* bytes) {
    return std::uint16_t(bytes[0] | bytes[1] << 8);
}

inline std::uint32_t LittleEndian32(const BYTE* bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

struct RiffChunk {
    const BYTE* id;
    size_t begin; // where the body starts in the file
    size_t size;  // the body's size, cut at the end of the file
    bool Is(const char* name) const { return std::memcmp(id, name, 4) == 0; }
    // A LIST chunk of the given list type.
    bool IsList(const std::vector<BYTE>& file, const char* type) const {
        return Is("LIST") && size >= 4 && std::memcmp(&file[begin], type, 4) == 0;
    }
};

// Visits the chunks from `position` up to `end` until the visitor returns false. A chunk whose
// size runs past the end is cut there (a writer that could not seek back leaves it open) and is
// the last.
inline void ForEachChunk(const std::vector<BYTE>& file, size_t position, size_t end,
                         const std::function<bool(const RiffChunk&)>& visit) {
    end = end < file.size() ? end : file.size();
    while (position + 8 <= end) {
        std::uint32_t size = LittleEndian32(&file[position + 4]);
        size_t begin = position + 8;
        bool cut = size > end - begin;
        if (!visit({&file[position], begin, cut ? end - begin : size}) || cut) {
            return;
        }
        position = begin + size + (size & 1);
    }
}
