#pragma once
// What the runtime's AVI splitter delivers for one stream of an AVI file: the chunks of the
// stream's movi list, in order, also those inside 'rec ' lists.
#include "tools/record/stream_content.h"

// `stream` counts from 1: the AVI's stream 00 is the splitter's first output pin.
StreamContent AviStreamChunks(const std::vector<BYTE>& file, unsigned stream);
