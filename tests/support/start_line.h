#pragma once
// Holds a number of threads at the same point until all of them have reached it, so that what
// they do next starts at once.
#include <windows.h>

class StartLine {
public:
    explicit StartLine(LONG count) : left(count), go(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~StartLine() { CloseHandle(go); }
    StartLine(const StartLine&) = delete;
    StartLine& operator=(const StartLine&) = delete;

    // Ends once `count` threads have called it.
    void Arrive() {
        if (InterlockedDecrement(&left) == 0) {
            SetEvent(go);
        }
        WaitForSingleObject(go, INFINITE);
    }

private:
    LONG left;
    HANDLE go;
};
