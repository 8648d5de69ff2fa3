#pragma once
// A small MPEG-like input for the recorder: sequences that each begin with a sequence header
// (00 00 01 B3) and hold no other start code, so where the end codes belong is plain to see.
#include <windows.h>

#include <vector>

inline constexpr size_t inputSequences = 40;
inline constexpr size_t sequenceBytes = 10'000;

std::vector<BYTE> MpegLikeInput();
// The input with a sequence end code (00 00 01 B7) before every sequence header but the first.
std::vector<BYTE> WithEndCodes(const std::vector<BYTE>& input);
