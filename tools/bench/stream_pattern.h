#pragma once
// The bytes that every row of the benchmark streams, whatever writes them, so that each output
// file can be checked against them. Sample i is a fixed pseudo-random pattern one sample long with
// the number i stamped over it as 8 little-endian bytes at every 4 KiB of the sample: a byte out
// of place within a sample breaks the pattern, a piece of another sample has the wrong number.
// A writer therefore puts the pattern into a buffer once and only the stamps per sample.
#include <windows.h>

#include <string>
#include <vector>

class StreamPattern {
public:
    // sampleSize is at least 8 bytes.
    explicit StreamPattern(long sampleSize);

    long SampleSize() const { return long(pattern.size()); }

    // Writes samples first .. first + count - 1, whole, one after the other.
    void Fill(BYTE* out, ULONGLONG first, long count) const;
    // Writes only their stamps, over bytes that Fill wrote before.
    void Stamp(BYTE* out, ULONGLONG first, long count) const;

    // Whether the file holds exactly the first totalBytes bytes of the stream; otherwise `why`
    // says where it differs.
    bool FileMatches(const std::wstring& path, LONGLONG totalBytes, std::string& why) const;

private:
    // The stream's bytes from `offset` on, any range.
    void Expected(BYTE* out, LONGLONG offset, long length) const;

    std::vector<BYTE> pattern;
};
