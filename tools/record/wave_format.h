#pragma once
// The media subtype of a WAVEFORMATEX as a file stores it (a WAV file's fmt chunk, an AVI audio
// stream's format).
#include <windows.h>

#include <cstddef>

// An extensible format (tag 0xFFFE) names its subtype by its SubFormat GUID; any other by its tag
// in the first field of the audio subtypes' base.
GUID WaveFormatSubtype(const BYTE* format, size_t size);
