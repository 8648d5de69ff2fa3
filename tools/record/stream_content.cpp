#include "tools/record/stream_content.h"

#include "tools/record/text.h"

#include <dshow.h>

#include <cstring>

namespace {

constexpr CLSID waveParserClassId = {
    0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};
constexpr size_t waveFormatBytes = 16;

// The subtype of a wave format tag: the tag in the first field of the audio subtypes' base.
GUID WaveSubtype(std::uint16_t tag) {
    GUID subtype = MEDIASUBTYPE_PCM;
    subtype.Data1 = tag;
    return subtype;
}

std::uint32_t LittleEndian32(const BYTE* bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

bool IsWav(const std::vector<BYTE>& file) {
    return file.size() >= 12 && std::memcmp(file.data(), "RIFF", 4) == 0 &&
           std::memcmp(file.data() + 8, "WAVE", 4) == 0;
}

StreamContent WavData(const std::vector<BYTE>& file) {
    StreamContent content;
    content.kind = "WAV data chunk";
    content.parser = waveParserClassId;
    size_t position = 12;
    while (position + 8 <= file.size()) {
        std::uint32_t size = LittleEndian32(&file[position + 4]);
        size_t begin = position + 8;
        if (std::memcmp(&file[position], "fmt ", 4) == 0 && size >= waveFormatBytes &&
            file.size() - begin >= waveFormatBytes) {
            content.waveFormat.assign(file.begin() + begin, file.begin() + begin + waveFormatBytes);
            content.subtypes = {WaveSubtype(std::uint16_t(file[begin] | file[begin + 1] << 8))};
        }
        if (std::memcmp(&file[position], "data", 4) == 0) {
            // A writer that could not seek back leaves the size open; the chunk runs to the end.
            size_t end = size > file.size() - begin ? file.size() : begin + size;
            content.bytes.assign(file.begin() + begin, file.begin() + end);
            if (content.waveFormat.empty()) {
                break;
            }
            return content;
        }
        if (size > file.size() - begin) {
            break;
        }
        position = begin + size + (size & 1); // chunks are padded to even sizes
    }
    content.kind.clear();
    content.failure = "the WAV file has no format chunk before its data chunk";
    return content;
}

// The length of the MPEG audio frame whose header is at `header`, or 0 when it is none.
size_t FrameLength(const BYTE* header) {
    if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0) {
        return 0;
    }
    int version = (header[1] >> 3) & 3; // 0: 2.5, 2: 2, 3: 1
    int layer = 4 - ((header[1] >> 1) & 3);
    int bitrateIndex = header[2] >> 4, rateIndex = (header[2] >> 2) & 3;
    int padding = (header[2] >> 1) & 1;
    if (version == 1 || layer == 4 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
        return 0;
    }
    // kbit/s by bit-rate index, for MPEG-1 layers I-III and for MPEG-2 and 2.5 layer I, II-III.
    static constexpr int bitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    };
    static constexpr int rates[3] = {44100, 48000, 32000};
    bool mpeg1 = version == 3;
    int bitrate = 1000 * bitrates[mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4)][bitrateIndex];
    int rate = rates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    if (layer == 1) {
        return size_t((12 * bitrate / rate + padding) * 4);
    }
    int factor = layer == 3 && !mpeg1 ? 72 : 144;
    return size_t(factor * bitrate / rate + padding);
}

bool FrameAt(const std::vector<BYTE>& file, size_t position, size_t& length) {
    length = position + 4 <= file.size() ? FrameLength(&file[position]) : 0;
    return length && length <= file.size() - position;
}

// An ID3v2 tag at the start: its header, body and optional footer.
size_t TagLength(const std::vector<BYTE>& file) {
    if (file.size() < 10 || std::memcmp(file.data(), "ID3", 3) != 0) {
        return 0;
    }
    size_t body = size_t(file[6] & 0x7F) << 21 | size_t(file[7] & 0x7F) << 14 |
                  size_t(file[8] & 0x7F) << 7 | size_t(file[9] & 0x7F);
    return 10 + body + ((file[5] & 0x10) ? 10 : 0);
}

StreamContent MpegAudioFrames(const std::vector<BYTE>& file) {
    StreamContent content;
    content.kind = "MPEG audio frames";
    content.parser = CLSID_MPEG1Splitter;
    content.subtypes = {MEDIASUBTYPE_MPEG1AudioPayload, WaveSubtype(0x55) /* MPEG layer 3 */,
                        MEDIASUBTYPE_MPEG1Packet, MEDIASUBTYPE_MPEG1Payload};
    size_t position = TagLength(file), length;
    // The stream starts at the first header that a second one follows.
    while (position < file.size()) {
        size_t next;
        if (FrameAt(file, position, length) && FrameAt(file, position + length, next)) {
            break;
        }
        ++position;
    }
    while (FrameAt(file, position, length)) {
        content.bytes.insert(content.bytes.end(), file.begin() + position,
                             file.begin() + position + length);
        position += length;
    }
    if (content.bytes.empty()) {
        content.kind.clear();
        content.failure = "the input is neither a WAV file nor MPEG audio";
    }
    return content;
}

} // namespace

StreamContent ReadStreamContent(const std::vector<BYTE>& file) {
    return IsWav(file) ? WavData(file) : MpegAudioFrames(file);
}

StreamContent ReadStreamContent(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    StreamContent content;
    LARGE_INTEGER size{};
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size)) {
        content.failure =
            "cannot read the input: " + ResultText(HRESULT_FROM_WIN32(GetLastError()));
    } else if (size.QuadPart > 1ll << 30) {
        content.failure = "--demux checks inputs of up to 1 GiB";
    } else {
        std::vector<BYTE> bytes(size_t(size.QuadPart));
        DWORD read = 0;
        if (!bytes.empty() && (!ReadFile(file, bytes.data(), DWORD(bytes.size()), &read, nullptr) ||
                               read != bytes.size())) {
            content.failure =
                "cannot read the input: " + ResultText(HRESULT_FROM_WIN32(GetLastError()));
        } else {
            content = ReadStreamContent(bytes);
        }
    }
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return content;
}
