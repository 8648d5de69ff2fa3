/*
 * Finds where MPEG audio begins in a file held in memory. MpegAudioStart skips a leading tag, then
 * moves on byte by byte until MpegAudioFrameAt accepts two adjoining frames, whose lengths
 * FrameLength works out from their headers. The file's size as the result means that none was
 * found.
 */
#include "tools/record/mpeg_audio.h"

#include <cstring>

namespace {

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
    // MPEG-1 layer III at 128 kbit/s and 44100 Hz gives 144 * 128000 / 44100 = 417 bytes, or 418
    // with padding.
    return size_t(factor * bitrate / rate + padding);
}

// An ID3v2 tag at the start: its header, body and optional footer.
size_t TagLength(const std::vector<BYTE>& file) {
    if (file.size() < 10 || std::memcmp(file.data(), "ID3", 3) != 0) {
        return 0;
    }
    // Each size byte carries seven bits: 0, 0, 2, 1 make 2 * 128 + 1 = 257.
    size_t body = size_t(file[6] & 0x7F) << 21 | size_t(file[7] & 0x7F) << 14 |
                  size_t(file[8] & 0x7F) << 7 | size_t(file[9] & 0x7F);
    return 10 + body + ((file[5] & 0x10) ? 10 : 0);
}

} // namespace

bool MpegAudioFrameAt(const std::vector<BYTE>& file, size_t position, size_t& length) {
    length = position + 4 <= file.size() ? FrameLength(&file[position]) : 0;
    // A frame cut off by the end of the file does not count.
    return length && length <= file.size() - position;
}

size_t MpegAudioStart(const std::vector<BYTE>& file) {
    size_t position = TagLength(file), length, next;
    // One match may be chance, so a second frame must follow directly; a lone frame is therefore
    // not recognised.
    while (position < file.size() && !(MpegAudioFrameAt(file, position, length) &&
                                       MpegAudioFrameAt(file, position + length, next))) {
        ++position;
    }
    return position < file.size() ? position : file.size();
}
