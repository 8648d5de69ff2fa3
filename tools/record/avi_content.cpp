/*
 * Walks the RIFF chunks of an AVI file held in memory and collects one stream's format and data
 * bytes. AviStreamChunks passes the wanted stream's header list to ReadStreamFormat and each movi
 * list to CollectChunks, which appends matching chunks in file order. Whether the stream, its
 * format and a movi list were found is judged after the walk, and a failure replaces everything
 * gathered.
 */
#include "tools/record/avi_content.h"

#include "tools/record/riff.h"
#include "tools/record/wave_format.h"

#include <dshow.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr size_t streamHeaderBytes = 8; // fccType and fccHandler of 'strh'
constexpr size_t bitmapInfoBytes = 40, compressionOffset = 16;
constexpr std::uint32_t bitFields = 3; // BI_BITFIELDS: three colour masks after the header
constexpr size_t waveFormatBytes = 16, tagBytes = 2;

// Reads the stream's type and format from its 'strl' list of the 'hdrl' list.
bool ReadStreamFormat(const std::vector<BYTE>& file, const RiffChunk& list,
                      StreamContent& content) {
    // Kept across the chunks of the list: 'strf' can be read only once 'strh' has told video from
    // audio, so a format that comes before its header is passed over.
    bool video = false, audio = false, known = false;
    ForEachChunk(file, list.begin + 4, list.begin + list.size, [&](const RiffChunk& chunk) {
        if (chunk.Is("strh") && chunk.size >= streamHeaderBytes) {
            video = std::memcmp(&file[chunk.begin], "vids", 4) == 0;
            audio = std::memcmp(&file[chunk.begin], "auds", 4) == 0;
        } else if (chunk.Is("strf") && video && chunk.size >= bitmapInfoBytes) {
            content.kind = "AVI video chunks";
            const BYTE* format = &file[chunk.begin];
            // With bit fields 40 + 12 = 52 bytes are wanted, otherwise 40; the minimum below keeps
            // the copy within a shorter chunk.
            size_t masks = LittleEndian32(format + compressionOffset) == bitFields ? 12 : 0;
            content.bitmap.assign(format, format + std::min(chunk.size, bitmapInfoBytes + masks));
            known = true;
        } else if (chunk.Is("strf") && audio && chunk.size >= waveFormatBytes) {
            const BYTE* format = &file[chunk.begin];
            content.kind = "AVI audio chunks";
            content.subtypes = {WaveFormatSubtype(format, chunk.size)};
            content.fileFormat.assign(format, format + chunk.size);
            // Bytes 2 to 15, the fixed fields without the format tag; `fileFormat` keeps the whole
            // chunk, tag included.
            content.waveFormat.assign(format + tagBytes, format + waveFormatBytes);
            known = true;
        }
        return true;
    });
    return known;
}

// The movi list's chunks whose id begins with `prefix`, descending into 'rec ' lists; palette
// changes (NNpc) are no samples of the stream.
void CollectChunks(const std::vector<BYTE>& file, size_t begin, size_t end, const char* prefix,
                   std::vector<BYTE>& bytes) {
    ForEachChunk(file, begin, end, [&](const RiffChunk& chunk) {
        if (chunk.IsList(file, "rec ")) {
            CollectChunks(file, chunk.begin + 4, chunk.begin + chunk.size, prefix, bytes);
        } else if (std::memcmp(chunk.id, prefix, 2) == 0 && std::memcmp(chunk.id + 2, "pc", 2)) {
            // For prefix "01" this takes "01wb" and "01dc" but neither "00dc" nor "01pc".
            bytes.insert(bytes.end(), file.begin() + std::ptrdiff_t(chunk.begin),
                         file.begin() + std::ptrdiff_t(chunk.begin + chunk.size));
        }
        return true;
    });
}

} // namespace

StreamContent AviStreamChunks(const std::vector<BYTE>& file, unsigned stream) {
    StreamContent content;
    content.parser = CLSID_AviSplitter;
    // Room for two digits and the terminator: stream 1 gives "00", stream 12 gives "11".
    char prefix[4];
    std::snprintf(prefix, sizeof prefix, "%02u", (stream - 1) % 100);
    unsigned streams = 0;
    bool formatKnown = false, moviFound = false;
    // The first 12 bytes are the RIFF id, its size and the form type; chunks begin after them.
    ForEachChunk(file, 12, file.size(), [&](const RiffChunk& chunk) {
        if (chunk.IsList(file, "hdrl")) {
            ForEachChunk(file, chunk.begin + 4, chunk.begin + chunk.size,
                         [&](const RiffChunk& list) {
                             // The count rises only for 'strl' lists, and before the comparison,
                             // so the first list is stream 1. It goes on past the wanted stream
                             // because the failure text names the total.
                             if (list.IsList(file, "strl") && ++streams == stream) {
                                 formatKnown = ReadStreamFormat(file, list, content);
                             }
                             return true;
                         });
        } else if (chunk.IsList(file, "movi")) {
            moviFound = true;
            CollectChunks(file, chunk.begin + 4, chunk.begin + chunk.size, prefix, content.bytes);
        }
        return true;
    });
    std::string failure;
    // Tested first because a missing stream also has no known format and would otherwise get the
    // wrong message.
    if (stream > streams) {
        failure = "the AVI file has " + std::to_string(streams) + " stream" +
                  (streams == 1 ? "" : "s") + ", not a stream " + std::to_string(stream);
    } else if (!formatKnown) {
        failure = "the AVI file's stream " + std::to_string(stream) +
                  " is neither video nor audio with a format the check knows";
    } else if (!moviFound) {
        failure = "the AVI file has no movi list";
    }
    if (!failure.empty()) {
        // Drops any format or bytes already collected, so a failed result carries only its failure
        // and problem.
        content = {};
        content.failure = failure;
        if (stream > streams) {
            content.problem = StreamContent::Problem::NoSuchStream;
        }
    }
    return content;
}
