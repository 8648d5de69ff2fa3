#pragma once
// The payload of one chunk of a RIFF file, such as a WAV file's "data".
#include <windows.h>

#include <vector>

// The bytes of the first top-level chunk with `id` in a RIFF file; empty when there is none.
std::vector<BYTE> RiffChunk(const std::vector<BYTE>& file, const char (&id)[5]);
