#pragma once
// A file's bytes as samples: a new sample starts at every MPEG sequence header and after
// `maxSample` bytes, so a file without headers goes in pieces of exactly that size.
#include "tools/record/payload_source.h"

class FilePayloads final : public PayloadSource {
public:
    FilePayloads(HANDLE file, std::uint64_t size, std::uint32_t maxSample);
    ~FilePayloads() override;
    FilePayloads(const FilePayloads&) = delete;
    FilePayloads& operator=(const FilePayloads&) = delete;

    bool Next(std::vector<BYTE>& payload) override;
    std::uint64_t TotalBytes() const override { return size; }
    std::string Failure() const override { return failure; }

private:
    // Keeps at least a whole sample and the start of the next header in the window, unless the
    // file ends first.
    bool Fill();

    HANDLE file;
    std::uint64_t size;
    std::uint32_t maxSample;
    std::vector<BYTE> window;
    size_t begin = 0, end = 0; // unread bytes of the window
    bool atEnd = false;
    std::string failure;
};
