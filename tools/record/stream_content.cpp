/*
 * Works out, from the input file alone, which bytes a parser's output stream should carry, and
 * judges whether an offered media type would carry them unchanged. ReadStreamContent recognises
 * the kind of input and hands the bytes to the reader for that kind, which fills one StreamContent
 * with the expected bytes and the marks of a matching type. CarriesAsIs later compares a media
 * type with those marks: bitmap headers for video, subtype and wave format for audio. A result
 * that could not be worked out carries its reason in `failure`, with `problem` giving the class of
 * failure.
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
#include <dvdmedia.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

constexpr CLSID waveParserClassId = {
    0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};
// Sizes and offsets within a WAVEFORMATEX as the file stores it: the 16 bytes that every PCM
// format has, the tag that opens them, and the two-byte block align at byte 12.
constexpr size_t waveFormatBytes = 16, tagBytes = 2, blockAlignOffset = 12;
constexpr size_t bitmapHeaderBytes = 40, colourMaskBytes = 12;
constexpr std::uint32_t bitFields = 3; // BI_BITFIELDS: three colour masks after the header
constexpr BYTE mpegLayer3Tag[] = {0x55, 0x00};

// Depends on the order of the chunks: the format must already be known when the data chunk comes,
// because the block align decides how much of the data counts. The walk starts at 12, past the
// RIFF id, the size and the form type.
StreamContent WavData(const std::vector<BYTE>& file) {
    StreamContent content;
    content.kind = "WAV data chunk";
    content.parser = waveParserClassId;
    bool found = false;
    ForEachChunk(file, 12, file.size(), [&](const RiffChunk& chunk) {
        if (chunk.Is("fmt ") && chunk.size >= waveFormatBytes) {
            const BYTE* format = &file[chunk.begin];
            // Leaves out the tag and keeps the 14 bytes from channels to bits per sample, since a
            // parser may give another tag for the same samples. `fileFormat` keeps the whole
            // chunk, extension included.
            content.waveFormat.assign(format + tagBytes, format + waveFormatBytes);
            content.fileFormat.assign(format, format + chunk.size);
            content.subtypes = {WaveFormatSubtype(format, chunk.size)};
        }
        if (chunk.Is("data")) {
            // A format chunk of under 16 bytes was skipped above, so it counts as none. An empty
            // `waveFormat` therefore also means that the block align below must not be read.
            found = !content.waveFormat.empty();
            // A parser delivers whole frames: a file cut within one ends, for it, before it.
            size_t frame = found ? LittleEndian16(&content.fileFormat[blockAlignOffset]) : 0;
            // With a block align of 4 and 10 bytes of data, 10 / 4 * 4 keeps 8. A block align of 0
            // would divide by zero, so the data is then taken whole.
            size_t size = frame ? chunk.size / frame * frame : chunk.size;
            content.bytes.assign(file.begin() + std::ptrdiff_t(chunk.begin),
                                 file.begin() + std::ptrdiff_t(chunk.begin + size));
            // Ends the walk at the first data chunk; later chunks are not looked at.
            return false;
        }
        return true;
    });
    if (!found) {
        // Drops whatever was gathered, so that a failed result carries no kind, parser or bytes
        // that a caller could take for valid.
        content = {};
        content.failure = "the WAV file has no format chunk before its data chunk";
    }
    return content;
}

StreamContent MpegAudioFrames(const std::vector<BYTE>& file) {
    StreamContent content;
    content.kind = "MPEG audio frames";
    content.parser = CLSID_MPEG1Splitter;
    // The same frames can be offered under several subtypes, and any of these will do.
    // `waveFormat` stays empty, so CarriesAsIs goes by the subtype alone.
    content.subtypes = {MEDIASUBTYPE_MPEG1AudioPayload, WaveFormatSubtype(mpegLayer3Tag, 2),
                        MEDIASUBTYPE_MPEG1Packet, MEDIASUBTYPE_MPEG1Payload};
    size_t position = MpegAudioStart(file), length;
    // Each frame's length leads to the next, so the run ends at the first position where no frame
    // is found, and whatever follows it is left out.
    while (MpegAudioFrameAt(file, position, length)) {
        content.bytes.insert(content.bytes.end(), file.begin() + position,
                             file.begin() + position + length);
        position += length;
    }
    return content;
}

// The inputs that hold one stream only.
StreamContent OnlyStream(const char* input, unsigned stream,
                         StreamContent (*read)(const std::vector<BYTE>&),
                         const std::vector<BYTE>& file) {
    StreamContent content;
    if (stream == 1) {
        content = read(file);
    } else {
        content.problem = StreamContent::Problem::NoSuchStream;
        content.failure =
            std::string("a ") + input + " holds one stream, not a stream " + std::to_string(stream);
    }
    // Set after the read, which replaces the whole struct; set before, it would be lost. It is
    // filled for a wrong stream number too.
    content.input = input;
    return content;
}

// Finds the bitmap header inside either video format block, or returns null when the block is of
// another type or too short for the 40 bytes. `size` is set only on success, and counts from the
// header to the end of the block, so it covers colour masks that follow.
const BYTE* BitmapHeader(const AM_MEDIA_TYPE& type, size_t& size) {
    size_t offset;
    if (type.formattype == FORMAT_VideoInfo) {
        offset = offsetof(VIDEOINFOHEADER, bmiHeader);
    } else if (type.formattype == FORMAT_VideoInfo2) {
        offset = offsetof(VIDEOINFOHEADER2, bmiHeader);
    } else {
        return nullptr;
    }
    if (!type.pbFormat || type.cbFormat < offset + bitmapHeaderBytes) {
        return nullptr;
    }
    size = type.cbFormat - offset;
    return type.pbFormat + offset;
}

// Here `file` is the bitmap header kept in StreamContent, not the input file; it must hold at
// least the full 40 bytes, which the copy below takes from it.
bool CarriesFrames(const AM_MEDIA_TYPE& type, const std::vector<BYTE>& file, std::string& why) {
    size_t size = 0;
    const BYTE* offered = BitmapHeader(type, size);
    if (type.majortype != MEDIATYPE_Video || !offered) {
        return false;
    }
    BITMAPINFOHEADER given, held;
    // Copied out rather than cast, since a header inside a byte block need not be aligned for its
    // fields.
    std::memcpy(&given, offered, sizeof given);
    std::memcpy(&held, file.data(), sizeof held);
    if (given.biCompression != held.biCompression || given.biBitCount != held.biBitCount ||
        given.biWidth != held.biWidth) {
        return false;
    }
    // The masks say which bits belong to which colour, so equal headers alone do not prove equal
    // pixels. Both sides need 40 + 12 = 52 bytes before the masks can be compared.
    if (held.biCompression == bitFields &&
        (size < bitmapHeaderBytes + colourMaskBytes ||
         file.size() < bitmapHeaderBytes + colourMaskBytes ||
         std::memcmp(offered + bitmapHeaderBytes, &file[bitmapHeaderBytes], colourMaskBytes))) {
        return false;
    }
    // For 480 against -480 the frames match except for the row order, so the refusal gets a
    // reason. A height of 0 equals its own negative and is left to the plain comparison below.
    if (given.biHeight == -held.biHeight && given.biHeight != 0) {
        // The sign of an RGB height gives the order of the rows: a parser that offers the other
        // order turns every frame's rows around (the runtime's AVI splitter does for top-down
        // files).
        auto order = [](LONG height) { return height < 0 ? "top-down" : "bottom-up"; };
        why = std::string("offers the frames ") + order(given.biHeight) +
              " where the file holds them " + order(held.biHeight) +
              ", which turns each frame's rows around";
    }
    return given.biHeight == held.biHeight;
}

} // namespace

bool CarriesAsIs(const AM_MEDIA_TYPE& type, const StreamContent& content, std::string& why) {
    // A bitmap marks video content, where the header decides and the subtype is not consulted.
    if (!content.bitmap.empty()) {
        return CarriesFrames(type, content.bitmap, why);
    }
    if (std::find(content.subtypes.begin(), content.subtypes.end(), type.subtype) ==
        content.subtypes.end()) {
        return false;
    }
    if (content.waveFormat.empty()) {
        return true;
    }
    // Compares from byte 2 on, past the tag. With 14 bytes in `waveFormat` the offered block must
    // hold at least 16, which is checked before the bytes are read.
    return type.formattype == FORMAT_WaveFormatEx && type.pbFormat &&
           type.cbFormat >= tagBytes + content.waveFormat.size() &&
           std::memcmp(type.pbFormat + tagBytes, content.waveFormat.data(),
                       content.waveFormat.size()) == 0;
}

StreamContent ReadStreamContent(const std::vector<BYTE>& file, unsigned stream) {
    StreamContent content;
    switch (RecogniseInput(file)) {
    case InputKind::Wav:
        content = OnlyStream("WAV file", stream, WavData, file);
        break;
    case InputKind::MpegAudio:
        content = OnlyStream("MPEG audio file", stream, MpegAudioFrames, file);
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
        // `input` stays empty here, which tells a caller that the kind was not recognised.
        content.problem = StreamContent::Problem::Unsupported;
        content.failure = "none of the kinds --demux takes: a WAV file, MPEG audio, an AVI file "
                          "or an MPEG-1 system stream";
        break;
    }
    return content;
}

StreamContent ReadStreamContent(const std::wstring& path, unsigned stream) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    StreamContent content;
    // Starts at zero, and is read only once GetFileSizeEx has succeeded.
    LARGE_INTEGER size{};
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size)) {
        content.failure =
            "cannot read the input: " + ResultText(HRESULT_FROM_WIN32(GetLastError()));
    } else if (std::uint64_t(size.QuadPart) > largestDemuxInput) {
        // Refused by size before the buffer is allocated. The limit of 1 << 30 also keeps the size
        // within the DWORD that ReadFile takes below.
        content.problem = StreamContent::Problem::Unsupported;
        content.failure = "the input is " + ByteSize(std::uint64_t(size.QuadPart)) +
                          ", and --demux takes inputs of up to " +
                          std::to_string(largestDemuxInput >> 30) +
                          " GiB, which it reads whole to check them";
    } else {
        std::vector<BYTE> bytes(size_t(size.QuadPart));
        DWORD read = 0;
        // An empty file skips the read and goes on to be recognised like any other. A read that
        // returns fewer bytes than the size counts as a failure, as the content would be
        // incomplete.
        if (!bytes.empty() && (!ReadFile(file, bytes.data(), DWORD(bytes.size()), &read, nullptr) ||
                               read != bytes.size())) {
            content.failure =
                "cannot read the input: " + ResultText(HRESULT_FROM_WIN32(GetLastError()));
        } else {
            content = ReadStreamContent(bytes, stream);
        }
    }
    // Closed only after the error texts are made, since closing could change what GetLastError
    // returns.
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return content;
}
