#pragma once
// What a parser's output stream must carry for an input file, read from the file itself: for a
// WAV file the whole frames (of its block align) in its data chunk, for an MPEG audio file its
// frames (without ID3 tags or stray bytes around them), for an AVI file the chunks of the chosen
// stream, for an MPEG-1 system stream the payloads of the chosen stream's packets.
#include <windows.h>
#include <strmif.h>

#include <cstdint>
#include <string>
#include <vector>

struct StreamContent {
    std::string input; // the input's kind: "WAV file", "MPEG-1 system stream"; empty when unknown
    std::string kind;  // "WAV data chunk", "MPEG audio frames"; empty when unknown
    std::vector<BYTE> bytes; // what the stream carries
    std::string failure;     // why the content is unknown
    // With a failure: the file cannot be read or is damaged, is of no kind the recorder can
    // check, or has no stream of the number asked for.
    enum class Problem { Unreadable, Unsupported, NoSuchStream } problem = Problem::Unreadable;
    // A parser's media type carries the content as it is in the file, not decoded or
    // converted: for video, when its bitmap header is the file's `bitmap` (compression, bit
    // count, width and height, whose sign gives the rows' order; the colour masks of bit fields),
    // whatever its subtype; otherwise when its subtype is one of `subtypes` and, for PCM, its
    // WAVEFORMATEX continues after the tag with `waveFormat` (the fmt chunk's channels, rate,
    // byte rate, block size and bits). The tag itself may differ: a parser may give an
    // extensible format by its plain tag.
    std::vector<GUID> subtypes;
    std::vector<BYTE> waveFormat;
    std::vector<BYTE> bitmap;
    std::vector<BYTE> fileFormat; // the audio format as the file stores it, all of it
    GUID parser = GUID_NULL;      // the runtime's own parser for the kind
};

// The largest input --demux takes: it reads the input whole to check it.
constexpr std::uint64_t largestDemuxInput = 1ull << 30;

// Whether `type` carries `content` as it is (see above). `why` says why not where the type shows
// that the parser would change the bytes (an RGB type whose rows run the other way than the
// file's), and stays empty otherwise.
bool CarriesAsIs(const AM_MEDIA_TYPE& type, const StreamContent& content, std::string& why);

// `stream` is the parser's output pin, from 1, for the inputs that hold more than one stream.
StreamContent ReadStreamContent(const std::vector<BYTE>& file, unsigned stream);
// Reads the file, then as above; `failure` also says when it cannot be read.
StreamContent ReadStreamContent(const std::wstring& path, unsigned stream);
