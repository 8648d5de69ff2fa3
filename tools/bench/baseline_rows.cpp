/*
 * Measures the raw cost of moving a sample stream, once through memory and once through plain file
 * writes, as limits to compare the sinks with. Buffers, events and files are set up before the
 * clock starts, while stamping each sample lies inside the timed span and so is part of the total.
 * A failed setup or write is reported through the result's failure text. WriteInPieces adds a
 * check of the file, which runs after the timing has ended.
 */
#include "tools/bench/baseline_rows.h"

#include "tools/bench/stopwatch.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kRingSize = 2097152;

} // namespace

RowResult CopyIntoRing(const RunShape& shape, const StreamPattern& pattern, bool signalEach) {
    const size_t size = size_t(shape.sampleSize);
    std::vector<BYTE> ring(kRingSize), sample(size);
    pattern.Fill(sample.data(), 0, 1);
    // An auto-reset event that nothing here waits on, so signalling costs the call itself and
    // wakes no thread. It is created even when signalEach is false.
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    RowResult result;
    if (!event) {
        result.failure = "cannot create an event";
        return result;
    }
    size_t position = 0;
    const LONGLONG start = Ticks();
    for (LONGLONG i = 0; i < shape.samples; ++i) {
        pattern.Stamp(sample.data(), ULONGLONG(i), 1);
        for (size_t copied = 0; copied < size;) {
            // A sample that reaches the ring's end is split: at position 2097000 a 4096-byte
            // sample copies 152 bytes, wraps to 0 and copies the other 3944.
            const size_t piece = std::min(size - copied, kRingSize - position);
            std::memcpy(ring.data() + position, sample.data() + copied, piece);
            copied += piece;
            position = (position + piece) % kRingSize;
        }
        if (signalEach) {
            SetEvent(event);
        }
    }
    // Memory has nothing to flush, so both times are the same.
    result.seconds = result.flushedSeconds = Seconds(Ticks() - start);
    CloseHandle(event);
    return result;
}

RowResult WritePiecesUnchecked(const RunShape& shape, const StreamPattern& pattern,
                               const std::wstring& path, long piece) {
    RowResult result;
    // A block holds whole samples and whole pieces; both sizes are powers of two or one divides
    // the other, which the sizes the bench offers guarantee.
    const long block = std::max(shape.sampleSize, piece);
    // With 4096-byte samples and 65536-byte pieces a block is 16 samples and one write; with the
    // sizes swapped it is one sample and 16 writes.
    const long samplesPerBlock = block / shape.sampleSize;
    std::vector<BYTE> bytes(static_cast<size_t>(block));
    pattern.Fill(bytes.data(), 0, samplesPerBlock);
    // One more than the whole pieces, for a shorter last write.
    CallTimes times(size_t(shape.Bytes() / piece + 1));

    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        result.failure = "cannot create the file, error " + std::to_string(GetLastError());
        return result;
    }
    const LONGLONG start = Ticks();
    for (LONGLONG sample = 0; sample < shape.samples && result.failure.empty();
         sample += samplesPerBlock) {
        // The last block may hold fewer samples than the others.
        const long samples = long(std::min<LONGLONG>(samplesPerBlock, shape.samples - sample));
        pattern.Stamp(bytes.data(), ULONGLONG(sample), samples);
        const long length = samples * shape.sampleSize;
        for (long at = 0; at < length; at += piece) {
            DWORD written = 0;
            const DWORD wanted = DWORD(std::min(piece, length - at));
            const LONGLONG before = Ticks();
            const BOOL ok = WriteFile(file, bytes.data() + at, wanted, &written, nullptr);
            // The time of a single call leaves out the stamping, unlike the total.
            times.Add(Ticks() - before);
            if (!ok || written != wanted) {
                result.failure = "WriteFile failed, error " + std::to_string(GetLastError());
                // This leaves the inner loop; the outer one stops because failure is no longer
                // empty.
                break;
            }
        }
    }
    const LONGLONG written = Ticks();
    // Timed separately, because WriteFile may return while the data is still in the system's
    // cache.
    FlushFileBuffers(file);
    const LONGLONG flushed = Ticks();
    CloseHandle(file);
    result.seconds = Seconds(written - start);
    result.flushedSeconds = Seconds(flushed - start);
    result.timedCalls = true;
    result.calls = times.Summarize();
    return result;
}

RowResult WriteInPieces(const RunShape& shape, const StreamPattern& pattern,
                        const std::wstring& path, long piece) {
    RowResult result = WritePiecesUnchecked(shape, pattern, path, piece);
    CheckOutput(result, pattern, path, shape.Bytes());
    return result;
}
