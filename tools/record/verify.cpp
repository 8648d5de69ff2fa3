/*
 * Checks a finished recording against the pieces that WalkExpectedPieces derives from the options
 * and reports the first difference as a CheckResult. ReadPriorContent or PriorOf condenses what
 * the output holds before the run into a size and digest, so it must be called before samples are
 * appended. VerifyOutputFile then reads the file once, front to back: prior bytes, expected bytes,
 * trailer, end of file. VerifyCallbackCalls walks the same pieces but compares them with a list of
 * recorded calls and touches no file.
 */
#include "tools/record/verify.h"

#include "tools/record/text.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace {

// The hash carries over from byte to byte, so the result doesn't depend on how the data is split
// between Add calls. Digests taken with different read sizes can therefore be compared.
class Digest {
public:
    // FNV-1a, 64 bits
    void Add(const BYTE* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            value = (value ^ data[i]) * 0x100000001B3ull;
        }
    }
    std::uint64_t Value() const { return value; }

private:
    // Also the digest of no bytes at all, which is what ReadPriorContent gives for an absent or
    // empty file.
    std::uint64_t value = 0xCBF29CE484222325ull;
};

class FileReader {
public:
    // Sharing write access lets the open succeed while another handle still has the file open for
    // writing, provided that handle shares reading. OPEN_EXISTING keeps a check from creating the
    // file.
    explicit FileReader(const std::wstring& path)
        : file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)) {}
    ~FileReader() {
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
    }
    // A copy would close the same handle a second time.
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool Opened() const { return file != INVALID_HANDLE_VALUE; }
    // Reads up to `size` bytes; fewer only at the end of the file or on a failure.
    size_t Read(BYTE* into, size_t size) {
        size_t total = 0;
        while (total < size) {
            DWORD read = 0;
            // The cap of 1 MiB per call keeps the count within a DWORD whatever `size` is: a
            // request for 2.5 MiB takes reads of 1, 1 and 0.5 MiB.
            DWORD wanted = DWORD(std::min<size_t>(size - total, 1 << 20));
            if (!ReadFile(file, into + total, wanted, &read, nullptr) || read == 0) {
                break;
            }
            total += read;
        }
        return total;
    }

private:
    HANDLE file;
};

CheckResult Fail(std::string problem) {
    return {false, std::move(problem)};
}

std::string Describe(const CallbackCall& call) {
    std::string text = call.endOfStream ? "end of stream" : "length " + std::to_string(call.length);
    text += call.hasData ? "" : ", no data";
    text += ", time " + std::to_string(call.time) + ", duration " + std::to_string(call.duration) +
            ", sync point " + std::to_string(call.sync);
    return text;
}

} // namespace

bool ReadPriorContent(const std::wstring& path, PriorContent& prior) {
    prior = {};
    Digest digest;
    FileReader reader(path);
    if (!reader.Opened()) {
        prior.digest = digest.Value();
        // Still the error of the CreateFileW call in the reader's constructor, as nothing in
        // between calls the system. An absent file counts as success with size 0.
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    std::vector<BYTE> buffer(1 << 20);
    while (size_t read = reader.Read(buffer.data(), buffer.size())) {
        digest.Add(buffer.data(), read);
        prior.size += read;
    }
    prior.digest = digest.Value();
    return true;
}

PriorContent PriorOf(const std::vector<BYTE>& bytes) {
    Digest digest;
    digest.Add(bytes.data(), bytes.size());
    return {bytes.size(), digest.Value()};
}

CheckResult VerifyOutputFile(const RecordOptions& options, const PriorContent& prior,
                             const std::vector<BYTE>& trailer) {
    ExpectedTotals totals = CountExpected(options);
    if (!totals.failure.empty()) {
        return Fail(totals.failure);
    }
    FileReader reader(options.output);
    if (!reader.Opened()) {
        return Fail("cannot read the output: " + ResultText(HRESULT_FROM_WIN32(GetLastError())));
    }
    std::vector<BYTE> buffer(1 << 20);
    Digest digest;
    std::uint64_t position = 0;
    // Each read is limited to what is left of the prior bytes, because the reader only moves
    // forward and the comparison below must start exactly at `prior.size`.
    while (position < prior.size) {
        size_t read = reader.Read(
            buffer.data(), size_t(std::min<std::uint64_t>(buffer.size(), prior.size - position)));
        if (read == 0) {
            return Fail("the output is " + std::to_string(position) +
                        " bytes long, shorter than the " + std::to_string(prior.size) +
                        " bytes it held before");
        }
        digest.Add(buffer.data(), read);
        position += read;
    }
    // A default PriorContent has digest 0, which isn't the digest of no bytes, so the comparison
    // is skipped when nothing came before.
    if (prior.size && digest.Value() != prior.digest) {
        return Fail("the " + std::to_string(prior.size) +
                    " bytes the output held before the run have changed");
    }

    const std::uint64_t expectedEnd = prior.size + totals.written;
    CheckResult result;
    WalkExpectedPieces(options, [&](const ExpectedPiece& piece) {
        // The last piece may reach the file only in part. With 100 prior bytes and 50 written,
        // `expectedEnd` is 150, and a first piece of 80 bytes is compared over 50 only.
        size_t due = size_t(std::min<std::uint64_t>(piece.size, expectedEnd - position));
        // Grows for a piece larger than the buffer and never shrinks.
        buffer.resize(std::max(buffer.size(), due));
        size_t read = reader.Read(buffer.data(), due);
        for (size_t i = 0; i < read; ++i) {
            if (buffer[i] != piece.data[i]) {
                result = Fail("output byte " + std::to_string(position + i) + " is " +
                              Hex(buffer[i], 2) + " where " + Hex(piece.data[i], 2) +
                              " must have been written");
                return false;
            }
        }
        position += read;
        if (read < due) {
            result = Fail("the output ends at byte " + std::to_string(position) + ", " +
                          std::to_string(expectedEnd) + " bytes were due");
            return false;
        }
        // Ends the walk once all bytes due are compared; pieces beyond that never reached the
        // file.
        return position < expectedEnd;
    });
    if (!result.passed) {
        return result;
    }
    // With an empty trailer this reads nothing and passes.
    std::vector<BYTE> after(trailer.size());
    if (reader.Read(after.data(), after.size()) != after.size() || after != trailer) {
        return Fail("the " + CountOf(trailer.size(), "byte") + " after the " +
                    std::to_string(expectedEnd) + " bytes due are not the recorder's own");
    }
    // One more byte is enough to show that the file goes on past the trailer.
    BYTE extra;
    if (reader.Read(&extra, 1)) {
        return Fail("the output is longer than the " +
                    std::to_string(expectedEnd + trailer.size()) + " bytes due");
    }
    return result;
}

CheckResult VerifyCallbackCalls(const RecordOptions& options,
                                const std::vector<CallbackCall>& calls) {
    CheckResult result;
    size_t index = 0;
    std::string failure = WalkExpectedPieces(options, [&](const ExpectedPiece& piece) {
        // Tested before `calls[index]` is read, since fewer calls than pieces may have arrived.
        // Messages count calls from 1.
        if (index == calls.size()) {
            result = Fail("the callback received " + CountOf(calls.size(), "call") + "; call " +
                          std::to_string(index + 1) + " was due: " + Describe(piece.call));
            return false;
        }
        if (!(calls[index] == piece.call)) {
            result = Fail("callback call " + std::to_string(index + 1) + " was " +
                          Describe(calls[index]) + "; due: " + Describe(piece.call));
            return false;
        }
        ++index;
        return true;
    });
    if (!failure.empty()) {
        return Fail(failure);
    }
    // After a mismatch `index` also stays below the number of calls, so without the test of
    // `passed` this message would replace the real difference.
    if (result.passed && index < calls.size()) {
        return Fail("the callback received " + CountOf(calls.size() - index, "call") +
                    " more than the " + std::to_string(index) +
                    " due, the first: " + Describe(calls[index]));
    }
    return result;
}
