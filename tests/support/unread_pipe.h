#pragma once
// The server end of a byte pipe with a small buffer, for the code under test to open by name as
// its output file. Nothing reads it until Drain, so that a write larger than its buffer waits
// until then: an output that takes no data, as a pipe whose reader stalls or a hung share.
#include <windows.h>

#include <string>

class UnreadPipe {
public:
    UnreadPipe(); // fails the running test when the pipe cannot be made
    // Ends a reader still waiting, then closes the pipe: a write still pending on the other end
    // fails then.
    ~UnreadPipe();
    UnreadPipe(const UnreadPipe&) = delete;
    UnreadPipe& operator=(const UnreadPipe&) = delete;

    const std::wstring& Name() const { return name; }

    // True once the writing end has put bytes into the pipe, waiting at most `ms`.
    bool WaitForBytes(DWORD ms) const;
    // Reads everything on a thread of its own until the writing end is closed.
    void Drain();
    // True once Drain's reader has seen the writing end closed, waiting at most `ms`.
    bool WaitForWriterClosed(DWORD ms) const;

private:
    static DWORD WINAPI Read(void* self);

    const std::wstring name;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE reader = nullptr;
    volatile LONG ending = 0;
};
