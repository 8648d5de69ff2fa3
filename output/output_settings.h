#pragma once

#include <windows.h>

#include <atomic>

// What the host chose for the output: where the notices of failed writes and of the size limit
// go, and the limit. Any host thread writes them at any time through the filter's interfaces;
// the output's worker reads them at each write. Each is read on its own, so a window and its
// message set by one call may pair with the other's older value for one write at most.
struct COutputSettings {
    std::atomic<LONG> openMode{1};
    // Receives (WM_USER + 17, errorId, error) for each failed write.
    std::atomic<HWND> errorWindow{nullptr};
    std::atomic<LONG> errorId{0};
    // Receives (failureMessage, 0, 0) for each failed write.
    std::atomic<HWND> failureWindow{nullptr};
    std::atomic<UINT> failureMessage{0};
    // 0: no limit. Receives (sizeLimitMessage, 0, 0) once per run when a piece would pass it.
    std::atomic<LONGLONG> sizeLimit{0};
    std::atomic<HWND> sizeLimitWindow{nullptr};
    std::atomic<UINT> sizeLimitMessage{0};
};
