#pragma once
// A message-only window that records the application messages (WM_USER and above) posted to it,
// for tests of code that notifies a host window. It lives on the thread that creates it: messages
// are recorded while that thread pumps (Pump, WaitFor), and every method belongs to that thread.
#include <windows.h>

#include <vector>

struct RecordedMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    ULONGLONG
    arrived; // GetTickCount64() when it was dispatched: its arrival while the thread pumps
};

class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    HWND Hwnd() const { return hwnd; } // null when the window could not be created

    // Dispatches this thread's messages for `ms` milliseconds.
    void Pump(DWORD ms);
    // Dispatches until `count` messages are recorded or `ms` pass; true if they were.
    bool WaitFor(size_t count, DWORD ms);
    const std::vector<RecordedMessage>& Messages() const { return messages; }

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    bool PumpUntil(ULONGLONG deadline, size_t count);

    HWND hwnd = nullptr;
    std::vector<RecordedMessage> messages;
};
