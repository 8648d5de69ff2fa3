#pragma once
// The payloads of the stream, one sample at a time. Every source is deterministic: opened again
// with the same options it yields the same payloads, which is how the recorded output is checked.
#include "tools/record/record_options.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class PayloadSource {
public:
    virtual ~PayloadSource() = default;
    // Replaces `payload` with the next sample's bytes; false at the end of the stream or when
    // reading fails (see Failure).
    virtual bool Next(std::vector<BYTE>& payload) = 0;
    virtual std::uint64_t TotalBytes() const = 0;
    // Why the stream ended early; empty when it simply ended.
    virtual std::string Failure() const { return {}; }
};

// The input file, or the generated stream when there is none; null with `error` set when the
// input cannot be opened.
std::unique_ptr<PayloadSource> OpenPayloads(const RecordOptions& options, std::string& error);

// The payload begins with an MPEG video sequence header, 00 00 01 B3.
bool BeginsWithSequenceHeader(const BYTE* data, size_t size);
