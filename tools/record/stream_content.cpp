/*
 * Turns an input file into the exact bytes, format details and expected parser that a
 * demultiplexed recording can be compared with. The path overload loads the whole file and hands
 * it to the byte overload, which recognises the kind once and dispatches to one extractor. WAV and
 * raw MPEG audio are handled here, while AVI and system streams go to their own helpers along with
 * the stream number. Failures travel in the returned value's text, so a caller has to look at it
 * before using the bytes.
 */
#include "tools/record/stream_content.h"

#include "tools/record/avi_content.h"
#include "tools/record/input_kind.h"
#include "tools/record/mpeg_audio.h"
#include "tools/record/mpeg_system.h"
#include "tools/record/riff.h"
#include "tools/record/text.h"
#include "tools/record/wave_format.h"

#include <dshow.h>

#include <cstring>

namespace {

constexpr CLSID waveParserClassId = {
    0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};
constexpr size_t waveFormatBytes = 16, tagBytes = 2;
constexpr BYTE mpegLayer3Tag[] = {0x55, 0x00};

// Walks the chunks once and stops at the first data chunk, so a format chunk counts only if it
// comes earlier. With several format chunks before the data, the last one of sufficient size wins.
StreamContent WavData(const std::vector<BYTE>& file) {
    StreamContent content;
    content.kind = "WAV data chunk";
    content.parser = waveParserClassId;
    bool found = false;
    // Offset 12 skips the RIFF id, its size field and the form type, which take four bytes each.
    ForEachChunk(file, 12, file.size(), [&](const RiffChunk& chunk) {
        if (chunk.Is("fmt ") && chunk.size >= waveFormatBytes) {
            const BYTE* format = &file[chunk.begin];
            // The tag is left out because a parser may state another one for the same samples;
            // bytes 2 to 15 remain, 14 in all.
            content.waveFormat.assign(format + tagBytes, format + waveFormatBytes);
            content.subtypes = {WaveFormatSubtype(format, chunk.size)};
        }
        if (chunk.Is("data")) {
            // The chunk's size is already cut at the end of the file, so this range stays inside
            // the vector even when the header promises more.
            content.bytes.assign(file.begin() + std::ptrdiff_t(chunk.begin),
                                 file.begin() + std::ptrdiff_t(chunk.begin + chunk.size));
            found = !content.waveFormat.empty();
            return false;
        }
        return true;
    });
    // Resetting drops the kind, the parser and any bytes copied before the missing format was
    // noticed, so a failure never carries half a result.
    if (!found) {
        content = {};
        content.failure = "the WAV file has no format chunk before its data chunk";
    }
    return content;
}

// Joins the frames back to back, each step moving on by the length of the frame just found. The
// first position that holds no frame ends the walk, which keeps trailing tags out of the expected
// bytes.
StreamContent MpegAudioFrames(const std::vector<BYTE>& file) {
    StreamContent content;
    content.kind = "MPEG audio frames";
    content.parser = CLSID_MPEG1Splitter;
    content.subtypes = {MEDIASUBTYPE_MPEG1AudioPayload, WaveFormatSubtype(mpegLayer3Tag, 2),
                        MEDIASUBTYPE_MPEG1Packet, MEDIASUBTYPE_MPEG1Payload};
    size_t position = MpegAudioStart(file), length;
    while (MpegAudioFrameAt(file, position, length)) {
        content.bytes.insert(content.bytes.end(), file.begin() + position,
                             file.begin() + position + length);
        position += length;
    }
    return content;
}

} // namespace

// Each extractor's result replaces the whole object, so the input name has to be set after that
// assignment. The stream number is not used for WAV and MPEG audio.
StreamContent ReadStreamContent(const std::vector<BYTE>& file, unsigned stream) {
    StreamContent content;
    switch (RecogniseInput(file)) {
    case InputKind::Wav:
        content = WavData(file);
        content.input = "WAV file";
        break;
    case InputKind::MpegAudio:
        content = MpegAudioFrames(file);
        content.input = "MPEG audio file";
        break;
    case InputKind::Avi:
        content = AviStreamChunks(file, stream);
        content.input = "AVI file";
        break;
    case InputKind::MpegSystem:
        content = MpegSystemPayloads(file, stream);
        content.input = "MPEG-1 system stream";
        break;
    case InputKind::Unknown:
        content.problem = StreamContent::Problem::Unsupported;
        content.failure = "none of the kinds --demux takes: a WAV file, MPEG audio, an AVI file "
                          "or an MPEG-1 system stream";
        break;
    }
    return content;
}

StreamContent ReadStreamContent(const std::wstring& path, unsigned stream) {
    // Sharing for reading only makes the open fail while another program holds the file open for
    // writing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    StreamContent content;
    LARGE_INTEGER size{};
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size)) {
        // The size test also keeps the later cast to DWORD lossless: 1 GiB is 2^30, well under
        // 2^32. A file of exactly 1 GiB is accepted.
        content.failure =
            "cannot read the input: " + ResultText(HRESULT_FROM_WIN32(GetLastError()));
    } else if (size.QuadPart > 1ll << 30) {
        content.failure = "--demux checks inputs of up to 1 GiB";
    } else {
        std::vector<BYTE> bytes(size_t(size.QuadPart));
        DWORD read = 0;
        // An empty file skips the read and goes on as an empty vector, leaving the verdict to the
        // recogniser.
        if (!bytes.empty() && (!ReadFile(file, bytes.data(), DWORD(bytes.size()), &read, nullptr) ||
                               read != bytes.size())) {
            content.failure =
                "cannot read the input: " + ResultText(HRESULT_FROM_WIN32(GetLastError()));
        } else {
            content = ReadStreamContent(bytes, stream);
        }
    }
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return content;
}
