#pragma once
// What kind of input a file is, told from its first bytes, so that --demux knows before it builds
// a graph whether it can check what the parser delivers.
#include <windows.h>

#include <vector>

enum class InputKind { Unknown, Wav, MpegAudio, Avi, MpegSystem };

InputKind RecogniseInput(const std::vector<BYTE>& file);
