/*
 * Ends the process when a test case outlasts its limit. Arm and Disarm only set events; the thread
 * in Watch alternates between waiting for `armed`, without a bound, and waiting for `disarmed` for
 * at most `limitMs`. On a timeout it names the case, has ThreadStacks print the other threads and
 * terminates the process.
 */
#include "watchdog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
Watchdog* running = nullptr;
constexpr DWORD kStacksReportMs = 10000;
} // namespace

Watchdog::Watchdog(DWORD limitMs)
    : limitMs(limitMs), armed(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      disarmed(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      quit(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      thread(CreateThread(nullptr, 0, Watch, this, 0, nullptr)) {
    running = this;
}

Watchdog::~Watchdog() {
    running = nullptr;
    SetEvent(quit);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(quit);
    CloseHandle(disarmed);
    CloseHandle(armed);
}

void Watchdog::Arm(const char* what) {
    // Copied before the event is set, as the watching thread may print it. A longer name is cut to
    // 511 characters, and the zeroed last byte still ends it.
    strncpy(current, what, sizeof current - 1);
    SetEvent(armed);
}

void Watchdog::Disarm() {
    SetEvent(disarmed);
}

// Both events are auto-reset and the watching thread takes `disarmed` before it waits for
// `armed` again, so the new limit starts however the two calls meet the thread.
void Watchdog::Rearm(const char* what) {
    Disarm();
    Arm(what);
}

Watchdog* Watchdog::Current() {
    return running;
}

DWORD Watchdog::DefaultLimitMs() {
    const char* value = getenv("VXDUMP_TEST_TIMEOUT_MS");
    // Text without a number gives 0, a limit that is over at once.
    return value ? static_cast<DWORD>(strtoul(value, nullptr, 10)) : 60000;
}

DWORD WINAPI Watchdog::Watch(void* param) {
    auto* self = static_cast<Watchdog*>(param);
    HANDLE start[] = {self->quit, self->armed};
    for (;;) {
        if (WaitForMultipleObjects(2, start, FALSE, INFINITE) == WAIT_OBJECT_0) {
            return 0;
        }
        HANDLE end[] = {self->quit, self->disarmed};
        DWORD result = WaitForMultipleObjects(2, end, FALSE, self->limitMs);
        if (result == WAIT_OBJECT_0) {
            return 0;
        }
        if (result == WAIT_TIMEOUT) {
            fprintf(stderr, "\nWATCHDOG: %s still running after %lu ms: hung, failing the test\n",
                    self->current, static_cast<unsigned long>(self->limitMs));
            // Flushed first, because the stack report goes straight to the handle and could
            // otherwise come out ahead of this text.
            fflush(stderr);
            fflush(stdout);
            self->stacks.Print(kStacksReportMs);
            TerminateProcess(GetCurrentProcess(), 99);
        }
    }
}
