#pragma once
// A generated MPEG-like video elementary stream of an exact size: every sample is one picture
// (start code 00 00 01 00) with a slice of pseudo-random bytes, and every eighth begins with a
// sequence header and a group of pictures, so the default run needs no input file.
#include "tools/record/payload_source.h"

class GeneratedPayloads final : public PayloadSource {
public:
    GeneratedPayloads(std::uint64_t size, std::uint32_t maxSample);

    bool Next(std::vector<BYTE>& payload) override;
    std::uint64_t TotalBytes() const override { return size; }

    static constexpr std::uint32_t picturesPerSequence = 8;

private:
    std::uint64_t Random();

    std::uint64_t size;
    std::uint32_t maxSample;
    std::uint64_t produced = 0;
    std::uint64_t index = 0;
    std::uint64_t state = 0x5658447521ull; // fixed: every run yields the same stream
};
