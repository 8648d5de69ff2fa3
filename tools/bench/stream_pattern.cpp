/*
 * Produces a stream whose bytes follow from their offset alone, and compares a file with it. The
 * constructor makes the bytes of one sample, which then stay fixed; writers copy them and put the
 * sample's number on top. Expected rebuilds any range of the same stream, so FileMatches can read
 * in chunks that do not line up with samples. Stamp and Expected must place the numbers by the
 * same rule, or correct files would be rejected.
 */
#include "tools/bench/stream_pattern.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr long kStampSpacing = 4096;
constexpr long kStampSize = 8;
constexpr long kCheckChunk = 1 << 20;

// Lowest byte first, whatever the machine's own byte order: 0x0102 becomes 02 01 and six zeros.
void StampNumber(BYTE* at, ULONGLONG number) {
    for (long b = 0; b < kStampSize; ++b) {
        at[b] = BYTE(number >> (8 * b));
    }
}

// Owns the handle, so each early return of FileMatches closes it. Copying is ruled out because two
// owners would close it twice.
class ReadHandle {
public:
    explicit ReadHandle(const std::wstring& path)
        : handle(CreateFileW(path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)) {}
    ~ReadHandle() {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;

    HANDLE Get() const { return handle; }

private:
    HANDLE handle;
};

} // namespace

StreamPattern::StreamPattern(long sampleSize) : pattern(size_t(sampleSize)) {
    // xorshift64: cheap, and no period shorter than any sample.
    ULONGLONG state = 0x9E3779B97F4A7C15ull ^ ULONGLONG(sampleSize);
    // The size is mixed into the seed, so samples of different sizes get different bytes. The seed
    // must not be 0, from which these shifts would never leave.
    for (BYTE& byte : pattern) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = BYTE(state >> 32);
    }
}

void StreamPattern::Fill(BYTE* out, ULONGLONG first, long count) const {
    for (long i = 0; i < count; ++i) {
        std::memcpy(out + size_t(i) * pattern.size(), pattern.data(), pattern.size());
    }
    Stamp(out, first, count);
}

// A stamp is written only where all 8 bytes fit. A sample of 10000 bytes gets them at 0, 4096 and
// 8192; one of 4100 only at 0, since 4096 + 8 exceeds it.
void StreamPattern::Stamp(BYTE* out, ULONGLONG first, long count) const {
    const long size = SampleSize();
    for (long i = 0; i < count; ++i) {
        BYTE* sample = out + size_t(i) * size_t(size);
        for (long at = 0; at + kStampSize <= size; at += kStampSpacing) {
            StampNumber(sample + at, first + ULONGLONG(i));
        }
    }
}

// Works sample by sample. With samples of 10000 bytes, offset 25000 and length 8000, it takes 5000
// bytes of sample 2 from position 5000, then 3000 bytes of sample 3 from its start.
void StreamPattern::Expected(BYTE* out, LONGLONG offset, long length) const {
    const long size = SampleSize();
    while (length > 0) {
        const ULONGLONG sample = ULONGLONG(offset / size);
        const long within = long(offset % size);
        const long piece = std::min(length, size - within);
        std::memcpy(out, pattern.data() + within, size_t(piece));
        BYTE stamp[kStampSize];
        StampNumber(stamp, sample);
        // Stamps that overlap [within, within + piece), also in part at either end.
        for (long at = within / kStampSpacing * kStampSpacing;
             at < within + piece && at + kStampSize <= size; at += kStampSpacing) {
            // Keeps just the stamp bytes inside the piece. If the piece starts at 4098, the stamp
            // at 4096 loses its first two bytes and the other six go to out[0] to out[5].
            for (long b = 0; b < kStampSize; ++b) {
                const long position = at + b;
                if (position >= within && position < within + piece) {
                    out[position - within] = stamp[b];
                }
            }
        }
        out += piece;
        offset += piece;
        length -= piece;
    }
}

bool StreamPattern::FileMatches(const std::wstring& path, LONGLONG totalBytes,
                                std::string& why) const {
    ReadHandle file(path);
    if (file.Get() == INVALID_HANDLE_VALUE) {
        why = "cannot open the file, error " + std::to_string(GetLastError());
        return false;
    }
    LARGE_INTEGER size{};
    GetFileSizeEx(file.Get(), &size);
    // The loop below reads no further than totalBytes, so surplus bytes at the end of the file are
    // caught only here.
    if (size.QuadPart != totalBytes) {
        why = "the file has " + std::to_string(size.QuadPart) + " bytes, the stream " +
              std::to_string(totalBytes);
        return false;
    }
    std::vector<BYTE> actual(kCheckChunk), expected(kCheckChunk);
    for (LONGLONG offset = 0; offset < totalBytes;) {
        // The last chunk may be shorter: 2.5 MiB is read as 1 MiB, 1 MiB and 512 KiB.
        const long chunk = long(std::min<LONGLONG>(kCheckChunk, totalBytes - offset));
        DWORD read = 0;
        if (!ReadFile(file.Get(), actual.data(), DWORD(chunk), &read, nullptr) ||
            read != DWORD(chunk)) {
            why = "cannot read the file at byte " + std::to_string(offset);
            return false;
        }
        Expected(expected.data(), offset, chunk);
        if (std::memcmp(actual.data(), expected.data(), size_t(chunk)) != 0) {
            // memcmp only tells that the chunks differ; this second pass finds the first differing
            // byte for the message.
            const auto differs =
                std::mismatch(actual.begin(), actual.begin() + chunk, expected.begin());
            why = "the file differs from the stream at byte " +
                  std::to_string(offset + (differs.first - actual.begin()));
            return false;
        }
        offset += chunk;
    }
    return true;
}
