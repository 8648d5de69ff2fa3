#pragma once
// A WAV file around a PCM stream that VXDump records: the RIFF header with the connection's
// format goes into the output before the run, VXDump appends the samples, and the sizes are
// filled in once the run has ended.
#include <windows.h>
#include <strmif.h>

#include <cstdint>
#include <string>
#include <vector>

// Whether the connection carries PCM samples (integer or float, plain or extensible) that a WAV
// file plays as they are.
bool IsPcmConnection(const AM_MEDIA_TYPE& type);
// The format the WAV file gets: the connection's WAVEFORMATEX (or EXTENSIBLE) with its extra
// bytes; but where the connection gives by its plain tag what the input stores as an extensible
// format (`inputFormat`, the same channels, rate, sizes and bits), the input's, which keeps the
// channel mask and SubFormat.
std::vector<BYTE> WavFormat(const AM_MEDIA_TYPE& type, const std::vector<BYTE>& inputFormat);
// The header: RIFF, WAVE, a fmt chunk with `format`, and the data chunk's header, its sizes those
// of `dataBytes` of samples.
std::vector<BYTE> WavHeader(const std::vector<BYTE>& format, std::uint64_t dataBytes);
// Sets the sizes of a header that WavHeader made; the RIFF size counts the pad byte that follows
// an odd data chunk.
void SetWavSizes(std::vector<BYTE>& header, std::uint64_t dataBytes);
// What follows `dataBytes` of samples: the pad byte that makes an odd data chunk even, or nothing.
std::vector<BYTE> WavTrailer(std::uint64_t dataBytes);
// Writes the header over the start of the file, and, when given, `trailer` at `trailerAt`; an
// empty string, or why it failed.
std::string WriteWavHeader(const std::wstring& path, const std::vector<BYTE>& header,
                           const std::vector<BYTE>& trailer = {}, std::uint64_t trailerAt = 0);
