#pragma once
// MPEG audio frames in a file: where they start and how long each is.
#include <windows.h>

#include <vector>

// Whether an MPEG audio frame starts at `position` and fits in the file; `length` is its length.
bool MpegAudioFrameAt(const std::vector<BYTE>& file, size_t position, size_t& length);
// Where the frames start: after an ID3v2 tag at the start, the first header that a second one
// follows; the file's size when there is none.
size_t MpegAudioStart(const std::vector<BYTE>& file);
