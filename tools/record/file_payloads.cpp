/*
 * Cuts a file into samples through a sliding window: Next has Fill top the window up, then takes
 * bytes from its front. Next returns false after a read error just as at the end of the file, so a
 * caller must ask Failure to tell them apart.
 */
#include "tools/record/file_payloads.h"

#include "tools/record/text.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t headerSize = 4;
constexpr DWORD readPiece = 1 << 20;

} // namespace

FilePayloads::FilePayloads(HANDLE file, std::uint64_t size, std::uint32_t maxSample)
    : file(file), size(size), maxSample(maxSample),
      window(size_t(maxSample) + headerSize + readPiece) {}

FilePayloads::~FilePayloads() {
    CloseHandle(file);
}

bool FilePayloads::Fill() {
    if (begin > 0) {
        std::memmove(window.data(), window.data() + begin, end - begin);
        end -= begin;
        begin = 0;
    }
    // Room for a whole read piece remains whenever this loop runs, so a request is never for 0
    // bytes and a read of 0 means the end.
    while (!atEnd && end < size_t(maxSample) + headerSize) {
        DWORD read = 0;
        DWORD wanted = DWORD(std::min<size_t>(readPiece, window.size() - end));
        if (!ReadFile(file, window.data() + end, wanted, &read, nullptr)) {
            failure = "reading the input failed: " + ResultText(HRESULT_FROM_WIN32(GetLastError()));
            return false;
        }
        atEnd = read == 0;
        end += read;
    }
    return true;
}

bool FilePayloads::Next(std::vector<BYTE>& payload) {
    if (!Fill() || begin == end) {
        return false;
    }
    const BYTE* data = window.data() + begin;
    size_t available = end - begin;
    size_t cut = std::min<size_t>(available, maxSample);
    // Starts at 1 because a header at offset 0 opens this very sample; one at offset 40 ends it
    // after 40 bytes.
    for (size_t i = 1; i < cut && i + headerSize <= available; ++i) {
        if (data[i] == 0 && BeginsWithSequenceHeader(data + i, available - i)) {
            cut = i;
            break;
        }
    }
    payload.assign(data, data + cut);
    begin += cut;
    return true;
}
