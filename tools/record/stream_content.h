#pragma once
// What a parser's output stream must carry for an input file, read from the file itself: for a
// WAV file the bytes of its data chunk, for an MPEG audio file its frames (without ID3 tags or
// stray bytes around them).
#include <windows.h>

#include <string>
#include <vector>

struct StreamContent {
    std::string kind;        // "WAV data chunk", "MPEG audio frames"; empty when unknown
    std::vector<BYTE> bytes; // what the stream carries
    std::string failure;     // why the content is unknown
    // A parser's media type carries the content as it is in the file, not decoded or
    // converted, when its subtype is one of these and, for WAV, its WAVEFORMATEX begins with
    // `waveFormat` (the fmt chunk's tag, channels, rate, byte rate, block size and bits).
    std::vector<GUID> subtypes;
    std::vector<BYTE> waveFormat;
    GUID parser = GUID_NULL; // the runtime's own parser for the kind
};

StreamContent ReadStreamContent(const std::vector<BYTE>& file);
// Reads the file, then as above; `failure` also says when it cannot be read.
StreamContent ReadStreamContent(const std::wstring& path);
