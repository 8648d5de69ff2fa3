#include "tests/support/paced_pipe.h"

#include "tests/support/test_pipes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace {

// Small, so that a write of the code under test completes about when its bytes have been read,
// and reads of a few per second at the slowest pace.
constexpr DWORD kPipeBuffer = 4096;
constexpr DWORD kReadChunk = 16384;

} // namespace

PacedPipe::PacedPipe(ReadingPace pace) : pace(std::move(pace)), name(NewPipeName(L"paced")) {
    pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                            kPipeBuffer, kPipeBuffer, 0, nullptr);
    EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
    if (pipe != INVALID_HANDLE_VALUE) {
        reader = CreateThread(nullptr, 0, Read, this, 0, nullptr);
        EXPECT_NE(reader, nullptr);
    }
}

PacedPipe::~PacedPipe() {
    ending.store(true);
    EndReaderAndPipe(reader, pipe);
}

bool PacedPipe::WaitForWriterClosed(DWORD ms) const {
    return reader && WaitForSingleObject(reader, ms) == WAIT_OBJECT_0;
}

DWORD WINAPI PacedPipe::Read(void* self) {
    auto* owner = static_cast<PacedPipe*>(self);
    if (!ConnectNamedPipe(owner->pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
        return 0;
    }
    if (!owner->ReadAtPace(owner->pace.fastBytesPerSecond, owner->pace.holdAt)) {
        return 0;
    }
    while (!owner->pace.resume()) {
        if (owner->Ending()) {
            return 0;
        }
        Sleep(1);
    }
    owner->ReadAtPace(owner->pace.slowBytesPerSecond, ~0ull);
    return 0;
}

bool PacedPipe::ReadAtPace(DWORD bytesPerSecond, ULONGLONG until) {
    const ULONGLONG start = GetTickCount64();
    ULONGLONG readHere = 0;
    BYTE buffer[kReadChunk];
    while (received.size() < until) {
        if (Ending()) {
            return false;
        }
        const DWORD wanted = DWORD(std::min<ULONGLONG>(kReadChunk, until - received.size()));
        DWORD read = 0;
        if (!ReadFile(pipe, buffer, wanted, &read, nullptr)) {
            return false;
        }
        received.insert(received.end(), buffer, buffer + read);
        readHere += read;
        // Never ahead of the pace: the next read waits until these bytes are due.
        const ULONGLONG due = start + readHere * 1000 / bytesPerSecond;
        const ULONGLONG now = GetTickCount64();
        if (due > now) {
            Sleep(DWORD(due - now));
        }
    }
    return true;
}
