#pragma once
// What the test pipes share that the code under test opens as its output file: their names, and
// the end of the thread that reads their server end.
#include <windows.h>

#include <string>

// A name of its own for every pipe of the process, so that several can be open at once.
inline std::wstring NewPipeName(const wchar_t* kind) {
    static volatile LONG made = 0;
    return std::wstring(L"\\\\.\\pipe\\vxdump-") + kind + L"-" +
           std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(InterlockedIncrement(&made));
}

// Waits for a reader that has been told to stop, cancelling its pending call (a read, or the wait
// for the writing end to connect) until it has seen that, and then closes its handle then the
// pipe's: a test that ended early may leave the writing end open, or never have opened it.
inline void EndReaderAndPipe(HANDLE reader, HANDLE pipe) {
    if (reader) {
        while (WaitForSingleObject(reader, 50) == WAIT_TIMEOUT) {
            CancelSynchronousIo(reader);
        }
        CloseHandle(reader);
    }
    if (pipe != INVALID_HANDLE_VALUE) {
        CloseHandle(pipe);
    }
}
