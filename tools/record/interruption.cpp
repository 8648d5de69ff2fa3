#include "tools/record/interruption.h"

#include <windows.h>

#include <atomic>

namespace {

// The system ends the process about five seconds after a close; stay within that.
constexpr DWORD closeGraceMs = 4500;

std::atomic<unsigned> requests{0};
HANDLE finished = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    ++requests;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        WaitForSingleObject(finished, closeGraceMs);
    }
    return TRUE;
}

} // namespace

void Interruption::Install() {
    finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A process started in a new process group begins with Ctrl-C ignored; take it back.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

unsigned Interruption::Count() {
    return requests;
}

void Interruption::Finished() {
    if (finished) {
        SetEvent(finished);
    }
}
