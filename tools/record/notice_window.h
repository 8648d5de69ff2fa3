#pragma once
// A message-only window that receives what the module and the graph post to the recorder: the
// size-limit notice, the write-error and failure notices, and the graph's event notifications,
// which only wake the pump. It belongs to the thread that creates it, which must pump its messages
// (Pump).
#include <windows.h>

#include <string>
#include <vector>

struct Notice {
    std::string name; // decoded, for people
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class NoticeWindow {
public:
    static constexpr UINT sizeLimitMessage = WM_APP + 1;
    static constexpr UINT failureMessage = WM_APP + 2;
    static constexpr UINT graphEventMessage = WM_APP + 3;
    static constexpr UINT writeErrorMessage = WM_USER + 17; // the module's own number
    static constexpr LONG errorWindowId = 1;

    NoticeWindow();
    ~NoticeWindow();
    NoticeWindow(const NoticeWindow&) = delete;
    NoticeWindow& operator=(const NoticeWindow&) = delete;

    HWND Hwnd() const { return hwnd; } // null when the window could not be made

    // Dispatches this thread's messages, waiting up to `ms` for the first one.
    void Pump(DWORD ms);
    // The module's notices received so far, oldest first.
    const std::vector<Notice>& Notices() const { return notices; }

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    HWND hwnd = nullptr;
    std::vector<Notice> notices;
};
