#pragma once
// The progress bar on stderr: bytes, percent and throughput. Redrawn in place while the stream
// runs when stderr is a terminal (VXDUMP_PROGRESS=frames or =line decides, as the root script
// sets it; without it a console counts); otherwise only its final line is printed, which keeps
// logs short.
#include <windows.h>

#include <cstdint>
#include <string>

class ProgressBar {
public:
    explicit ProgressBar(std::uint64_t total);

    void Update(std::uint64_t bytes);
    // Prints a line of its own above the bar.
    void Note(const std::string& line);
    void Finish(std::uint64_t bytes);

private:
    void Draw(std::uint64_t bytes, bool final);

    std::uint64_t total;
    bool live;
    ULONGLONG started;
    ULONGLONG lastDrawn = 0;
    bool drawn = false;
};
