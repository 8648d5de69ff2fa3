#pragma once
// The server end of a byte pipe, for the code under test to open by name as its output file, read
// by a thread of its own at a set pace: an output that is slow but keeps taking data, as a share
// behind a slow link. The pace has two stretches: `fast` bytes a second up to `holdAt` bytes,
// then nothing until `resume()` says so, then `slow` bytes a second to the end. A test thereby
// puts the slow stretch, whole, after something it waits for, whatever the machine's speed.
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

struct ReadingPace {
    DWORD fastBytesPerSecond;
    ULONGLONG holdAt;
    // Asked on the reader's thread, every millisecond or so, while it holds.
    std::function<bool()> resume;
    DWORD slowBytesPerSecond;
};

class PacedPipe {
public:
    explicit PacedPipe(ReadingPace pace); // fails the running test when the pipe cannot be made
    // Ends a reader still reading, then closes the pipe.
    ~PacedPipe();
    PacedPipe(const PacedPipe&) = delete;
    PacedPipe& operator=(const PacedPipe&) = delete;

    const std::wstring& Name() const { return name; }

    // True once the reader has seen the writing end closed, waiting at most `ms`.
    bool WaitForWriterClosed(DWORD ms) const;
    // Every byte read, in order; only once WaitForWriterClosed has returned true.
    const std::vector<BYTE>& Received() const { return received; }

private:
    static DWORD WINAPI Read(void* self);
    // Reads at `bytesPerSecond` until `until` bytes are read in all; false once the writing end
    // is closed or the pipe is ending.
    bool ReadAtPace(DWORD bytesPerSecond, ULONGLONG until);
    bool Ending() const { return ending.load(); }

    const ReadingPace pace;
    const std::wstring name;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE reader = nullptr;
    std::atomic<bool> ending{false};
    std::vector<BYTE> received; // the reader's own until it ends
};
