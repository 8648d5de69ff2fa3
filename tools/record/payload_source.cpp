/*
 * Picks the source of the stream's payloads, a generated one when no input is named and otherwise
 * the opened file, and recognises the start code that begins a video sequence.
 */
#include "tools/record/payload_source.h"

#include "tools/record/file_payloads.h"
#include "tools/record/generated_payloads.h"
#include "tools/record/text.h"

std::unique_ptr<PayloadSource> OpenPayloads(const RecordOptions& options, std::string& error) {
    if (options.input.empty()) {
        return std::make_unique<GeneratedPayloads>(options.generatedBytes, options.sampleSize);
    }
    HANDLE file = CreateFileW(options.input.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    LARGE_INTEGER size{};
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size)) {
        // The message is built before the handle is closed, because CloseHandle may replace the
        // last error.
        error = "cannot read the input " + Utf8(options.shownInput) + ": " +
                ResultText(HRESULT_FROM_WIN32(GetLastError()));
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
        return nullptr;
    }
    return std::make_unique<FilePayloads>(file, std::uint64_t(size.QuadPart), options.sampleSize);
}

bool BeginsWithSequenceHeader(const BYTE* data, size_t size) {
    // The size is tested first, so a payload under four bytes is answered without being read.
    return size >= 4 && data[0] == 0x00 && data[1] == 0x00 && data[2] == 0x01 && data[3] == 0xB3;
}
