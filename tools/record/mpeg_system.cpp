/*
 * Walks a system stream from start code to start code and gathers the payload bytes of one chosen
 * audio or video stream. Pack headers are stepped over by their size and packets by their length
 * field, so payloads are not searched for start codes; where no start code stands, the walk creeps
 * ahead byte by byte. Streams are numbered as their ids first turn up, so a number can be called
 * absent only after the walk has ended. The result then carries a failure and its problem instead
 * of a kind.
 */
#include "tools/record/mpeg_system.h"

#include <dshow.h>

#include <algorithm>

namespace {

constexpr BYTE packHeader = 0xBA, systemHeader = 0xBB, endCode = 0xB9;
constexpr BYTE firstAudioId = 0xC0, lastAudioId = 0xDF, firstVideoId = 0xE0, lastVideoId = 0xEF;
constexpr size_t mpeg1PackBytes = 12, mpeg2PackBytes = 14;

bool StartCodeAt(const std::vector<BYTE>& file, size_t position) {
    return position + 4 <= file.size() && file[position] == 0 && file[position + 1] == 0 &&
           file[position + 2] == 1;
}

bool IsElementary(BYTE id) {
    return (id >= firstAudioId && id <= lastAudioId) || (id >= firstVideoId && id <= lastVideoId);
}

// Where an MPEG-1 packet's payload begins after its length field: past the stuffing bytes, the
// buffer size and the time stamps. `end` is the packet's end.
size_t PayloadStart(const std::vector<BYTE>& file, size_t position, size_t end) {
    while (position < end && file[position] == 0xFF) {
        ++position;
    }
    if (position < end && (file[position] & 0xC0) == 0x40) {
        position += 2; // STD buffer scale and size
    }
    if (position < end && (file[position] & 0xF0) == 0x20) {
        position += 5; // PTS
    } else if (position < end && (file[position] & 0xF0) == 0x30) {
        position += 10; // PTS and DTS
    } else {
        ++position; // 0x0F: no time stamps
    }
    // The fixed-size skips above may pass the end of a short packet; the clamp then gives an empty
    // payload instead of a reversed range.
    return std::min(position, end);
}

} // namespace

StreamContent MpegSystemPayloads(const std::vector<BYTE>& file, unsigned stream) {
    StreamContent content;
    content.parser = CLSID_MPEG1Splitter;
    std::vector<BYTE> order; // the elementary streams' ids as their first packets come
    size_t position = 0;
    while (position + 4 <= file.size()) {
        if (!StartCodeAt(file, position)) {
            ++position; // a damaged stretch: on to the next start code
            continue;
        }
        BYTE code = file[position + 3];
        if (code == endCode) {
            break;
        }
        if (code == packHeader) {
            bool mpeg2 = position + 4 < file.size() && (file[position + 4] & 0xC0) == 0x40;
            // The low three bits of the 14th byte count the stuffing: a 3 there makes the step 14
            // + 3 = 17 bytes.
            size_t stuffing =
                mpeg2 && position + 13 < file.size() ? size_t(file[position + 13] & 7) : 0;
            position += mpeg2 ? mpeg2PackBytes + stuffing : mpeg1PackBytes;
            continue;
        }
        if (code < systemHeader || position + 6 > file.size()) {
            ++position;
            continue;
        }
        // Big-endian: bytes 07 EC give 7 * 256 + 236 = 2028 bytes after the six-byte header. A
        // packet that the file's end cuts off keeps what is there.
        size_t length = size_t(file[position + 4]) << 8 | file[position + 5];
        size_t begin = position + 6, end = std::min(file.size(), begin + length);
        if (IsElementary(code)) {
            // The id is listed before the test below, so that a stream's first packet already
            // counts.
            if (std::find(order.begin(), order.end(), code) == order.end()) {
                order.push_back(code);
            }
            if (order.size() >= stream && order[stream - 1] == code) {
                size_t payload = PayloadStart(file, begin, end);
                content.bytes.insert(content.bytes.end(), file.begin() + std::ptrdiff_t(payload),
                                     file.begin() + std::ptrdiff_t(end));
            }
        }
        position = end;
    }
    if (stream > order.size()) {
        content.failure = "the MPEG-1 system stream has " + std::to_string(order.size()) +
                          " audio and video streams, not a stream " + std::to_string(stream);
        content.problem = StreamContent::Problem::NoSuchStream;
        return content;
    }
    // Audio ids all lie below the video ids, and nothing else enters the list, so one comparison
    // decides.
    bool audio = order[stream - 1] <= lastAudioId;
    content.kind = audio ? "MPEG-1 system stream's audio" : "MPEG-1 system stream's video";
    content.subtypes = {MEDIASUBTYPE_MPEG1Payload, MEDIASUBTYPE_MPEG1AudioPayload};
    return content;
}
