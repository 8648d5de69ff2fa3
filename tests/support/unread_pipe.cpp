#include "tests/support/unread_pipe.h"

#include <gtest/gtest.h>

namespace {

// Every pipe of the process has a name of its own, so that several can be open at once.
std::wstring NewPipeName() {
    static volatile LONG made = 0;
    return L"\\\\.\\pipe\\vxdump-unread-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(InterlockedIncrement(&made));
}

} // namespace

UnreadPipe::UnreadPipe() : name(NewPipeName()) {
    pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                            4096, 0, nullptr);
    EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
}

UnreadPipe::~UnreadPipe() {
    if (reader) {
        // The writing end may still be open when a test ends early: the read is cancelled until
        // the reader sees that it should stop.
        InterlockedExchange(&ending, 1);
        while (WaitForSingleObject(reader, 50) == WAIT_TIMEOUT) {
            CancelSynchronousIo(reader);
        }
        CloseHandle(reader);
    }
    if (pipe != INVALID_HANDLE_VALUE) {
        CloseHandle(pipe);
    }
}

bool UnreadPipe::WaitForBytes(DWORD ms) const {
    const ULONGLONG deadline = GetTickCount64() + ms;
    for (;;) {
        DWORD available = 0;
        if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            return true;
        }
        if (GetTickCount64() >= deadline) {
            return false;
        }
        Sleep(5);
    }
}

void UnreadPipe::Drain() {
    if (!reader) {
        reader = CreateThread(nullptr, 0, Read, this, 0, nullptr);
        EXPECT_NE(reader, nullptr);
    }
}

bool UnreadPipe::WaitForWriterClosed(DWORD ms) const {
    return reader && WaitForSingleObject(reader, ms) == WAIT_OBJECT_0;
}

DWORD WINAPI UnreadPipe::Read(void* self) {
    auto* owner = static_cast<UnreadPipe*>(self);
    BYTE buffer[65536];
    DWORD read = 0;
    while (!InterlockedCompareExchange(&owner->ending, 0, 0) &&
           ReadFile(owner->pipe, buffer, sizeof buffer, &read, nullptr)) {
    }
    return 0;
}
