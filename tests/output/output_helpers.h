#pragma once

#include "dump/dump.h"
#include "tests/support/dump_test_access.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Byte `offset` of a test stream: every byte depends on its offset, so that a
// lost, repeated or misplaced byte shows in a comparison.
inline BYTE PatternByte(uint64_t offset) {
    return BYTE((offset * 7 + offset / 251) & 0xFF);
}

inline std::vector<BYTE> PatternBytes(size_t length, uint64_t from = 0) {
    std::vector<BYTE> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = PatternByte(from + i);
    }
    return bytes;
}

// One run of the writer, as the graph's Pause and Stop drive it.
inline void RunWriter(CDump& dump, const std::vector<BYTE>& payload) {
    StartWriter(dump);
    dump.Output().Queue(payload.data(), int(payload.size()));
    StopWriter(dump);
}

// The text that the system gives for an error, as the "Error" box shows it.
inline std::string SystemText(DWORD error) {
    LPSTR text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                   reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string copy = text ? text : "";
    LocalFree(text);
    return copy;
}

// Closes the open file without flushing it, for files whose flush would fail.
inline void DropFile(CDump& dump) {
    const HANDLE file = CDumpTestAccess::File(dump).exchange(INVALID_HANDLE_VALUE);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
}
