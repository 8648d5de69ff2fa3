/*
 * Makes the server end of a pipe and leaves it unread until Drain starts a reading thread, whose
 * end is what WaitForWriterClosed waits for.
 */
#include "tests/support/unread_pipe.h"

#include "tests/support/test_pipes.h"

#include <gtest/gtest.h>

UnreadPipe::UnreadPipe() : name(NewPipeName(L"unread")) {
    pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                            4096, 0, nullptr);
    EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
}

UnreadPipe::~UnreadPipe() {
    // Set before the cancelling starts, so that a reader between two reads finds it and stops; one
    // inside ReadFile leaves the loop when its call is cancelled.
    InterlockedExchange(&ending, 1);
    EndReaderAndPipe(reader, pipe);
}

bool UnreadPipe::WaitForBytes(DWORD ms) const {
    const ULONGLONG deadline = GetTickCount64() + ms;
    for (;;) {
        DWORD available = 0;
        // Peeking leaves the bytes in the pipe. It fails while no writer has connected, which
        // counts as no bytes yet.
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
