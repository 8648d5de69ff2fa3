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
// The header: RIFF, WAVE, a fmt chunk with the connection's WAVEFORMATEX (or EXTENSIBLE), and
// the data chunk's header, its sizes those of `dataBytes` of samples.
std::vector<BYTE> WavHeader(const AM_MEDIA_TYPE& type, std::uint64_t dataBytes);
// Sets the sizes of a header that WavHeader made.
void SetWavSizes(std::vector<BYTE>& header, std::uint64_t dataBytes);
// Writes the header over the start of the file; an empty string, or why it failed.
std::string WriteWavHeader(const std::wstring& path, const std::vector<BYTE>& header);
