#pragma once
// What a parser's output stream must carry for an input file, read from the file itself: for a
// WAV file the bytes of its data chunk, for an MPEG audio file its frames (without ID3 tags or
// stray bytes around them), for an AVI file the chunks of the chosen stream, for an MPEG-1
// system stream the payloads of the chosen stream's packets.
#include <windows.h>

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
    // converted, when its subtype is one of these and, for PCM, its WAVEFORMATEX continues after
    // the tag with `waveFormat` (the fmt chunk's channels, rate, byte rate, block size and
    // bits). The tag itself may differ: a parser may give an extensible format by its plain tag.
    std::vector<GUID> subtypes;
    std::vector<BYTE> waveFormat;
    GUID parser = GUID_NULL; // the runtime's own parser for the kind
};

// `stream` is the parser's output pin, from 1, for the inputs that hold more than one stream.
StreamContent ReadStreamContent(const std::vector<BYTE>& file, unsigned stream);
// Reads the file, then as above; `failure` also says when it cannot be read.
StreamContent ReadStreamContent(const std::wstring& path, unsigned stream);
