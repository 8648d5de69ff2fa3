/*
 * Draws one status line on stderr and keeps it in place with carriage returns. Update redraws it
 * at intervals on a live terminal, Note clears it to print a line, and Finish draws it a last time
 * whether live or not. The drawn flag tells Note whether there is a bar to clear.
 */
#include "tools/record/progress_bar.h"

#include "tools/record/text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int barWidth = 30;
constexpr ULONGLONG redrawMs = 200;
constexpr int lineWidth = 78;

} // namespace

ProgressBar::ProgressBar(std::uint64_t total) : total(total), started(GetTickCount64()) {
    // The root script knows whether its stderr is a terminal; Wine's handle may not show it.
    const char* progress = std::getenv("VXDUMP_PROGRESS");
    DWORD mode;
    // A set variable decides alone: "frames" means live and other values mean not. Without it,
    // GetConsoleMode fails on a redirected handle, which tells a file or pipe from a console.
    live = progress ? std::strcmp(progress, "frames") == 0
                    : GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void ProgressBar::Update(std::uint64_t bytes) {
    ULONGLONG now = GetTickCount64();
    if (live && now - lastDrawn >= redrawMs) {
        lastDrawn = now;
        Draw(bytes, false);
    }
}

void ProgressBar::Note(const std::string& line) {
    if (drawn) {
        std::fprintf(stderr, "\r%*s\r", lineWidth, "");
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    // The bar is gone now; the next Update that is due draws it again below the note.
    drawn = false;
    std::fflush(stderr);
}

void ProgressBar::Finish(std::uint64_t bytes) {
    Draw(bytes, true);
}

void ProgressBar::Draw(std::uint64_t bytes, bool final) {
    // A total of 0 counts as complete, which avoids the division. With 16 of 64 MiB the fraction
    // is 0.25, so 7 of the 30 cells are filled and 25% is shown.
    double fraction = total ? std::min(1.0, double(bytes) / double(total)) : 1.0;
    int filled = int(fraction * barWidth);
    // At least one millisecond, so that the throughput never divides by zero.
    double seconds = std::max<ULONGLONG>(GetTickCount64() - started, 1) / 1000.0;
    std::string bar(size_t(filled), '#');
    bar.resize(barWidth, '.');
    char line[128];
    std::snprintf(line, sizeof line, "[%s] %3d%%  %s of %s  %s", bar.c_str(), int(fraction * 100),
                  ByteSize(bytes).c_str(), ByteSize(total).c_str(),
                  Throughput(bytes, seconds).c_str());
    // Padded, so that a shorter line covers a longer one drawn before.
    std::fprintf(stderr, "%s%-*s%s", live ? "\r" : "", live ? lineWidth : 0, line,
                 final ? "\n" : "");
    drawn = !final;
    std::fflush(stderr);
}
