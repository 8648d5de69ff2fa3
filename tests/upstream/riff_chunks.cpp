#include "tests/upstream/riff_chunks.h"

#include <cstring>

namespace {

DWORD LittleEndian32(const BYTE* bytes) {
    return DWORD(bytes[0]) | DWORD(bytes[1]) << 8 | DWORD(bytes[2]) << 16 | DWORD(bytes[3]) << 24;
}

} // namespace

std::vector<BYTE> RiffChunk(const std::vector<BYTE>& file, const char (&id)[5]) {
    // "RIFF", its size, the form type, then chunks of id, size, payload and a pad to even.
    size_t at = 12;
    if (file.size() < at || memcmp(file.data(), "RIFF", 4) != 0) {
        return {};
    }
    while (file.size() - at >= 8) {
        const DWORD size = LittleEndian32(&file[at + 4]);
        const size_t payload = at + 8;
        if (size > file.size() - payload) {
            return {};
        }
        if (memcmp(&file[at], id, 4) == 0) {
            return {file.begin() + ptrdiff_t(payload), file.begin() + ptrdiff_t(payload + size)};
        }
        at = payload + size + (size & 1);
    }
    return {};
}
