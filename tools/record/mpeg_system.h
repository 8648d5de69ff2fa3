#pragma once
// What an MPEG-1 splitter delivers for one elementary stream of an MPEG-1 system stream: the
// payloads of the stream's packets, in order, without the pack, system and packet headers.
#include "tools/record/stream_content.h"

// `stream` counts from 1, the audio and video streams numbered in the order their first packet
// comes in the file.
StreamContent MpegSystemPayloads(const std::vector<BYTE>& file, unsigned stream);
