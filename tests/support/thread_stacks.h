#pragma once
// Where every thread of this process stands, for the report of a hang: which thread waits in
// which call. The report is made on a thread started in advance, because a hang that holds the
// loader's lock keeps a new thread from ever starting.
#include <windows.h>

class ThreadStacks {
public:
    ThreadStacks(); // starts the reporting thread
    ~ThreadStacks();
    ThreadStacks(const ThreadStacks&) = delete;
    ThreadStacks& operator=(const ThreadStacks&) = delete;

    // Writes every thread's stack but the caller's to stderr, waiting at most `ms` for it: a
    // thread that hangs holding the heap's lock may keep the report from ending.
    void Print(DWORD ms);

private:
    static DWORD WINAPI Report(void* self);

    DWORD caller = 0;
    HANDLE asked;
    HANDLE done;
    HANDLE quit;
    HANDLE thread;
};
