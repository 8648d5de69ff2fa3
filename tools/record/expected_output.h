#pragma once
// What a recording must deliver, derived from the options alone: the module's routing of each
// planned sample (end codes before repeated sequence headers, the 90 kHz frame records of the
// buffer callback, the settled times and flags each callback kind is given, the end-of-stream
// call), and, for the file, what its size limit lets through.
#include "tools/record/record_options.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

// One call a callback receives, as the recorder logs it: the length, whichever of time, duration
// and sync-point flag the callback's kind is given (0 otherwise), and whether it is the
// end-of-stream call.
struct CallbackCall {
    bool hasData = false;
    int length = 0;
    LONGLONG time = 0;
    LONGLONG duration = 0;
    BOOL sync = FALSE;
    BOOL endOfStream = FALSE;
    bool operator==(const CallbackCall&) const = default;
};

// One piece of the expected delivery: in callback modes one call with the bytes it carries, for
// the file the bytes queued in one go (`call` unused).
struct ExpectedPiece {
    CallbackCall call;
    const BYTE* data = nullptr;
    size_t size = 0;
};

// Visits the pieces in delivery order until the visitor returns false. Returns an empty string,
// or why the input could not be read again.
std::string WalkExpectedPieces(const RecordOptions& options,
                               const std::function<bool(const ExpectedPiece&)>& visit);

struct ExpectedTotals {
    std::uint64_t delivered = 0; // bytes queued to the file or handed to the callback
    std::uint64_t written = 0;   // of these, the bytes the size limit lets into the file
    bool sizeLimitNotice = false;
    std::uint64_t calls = 0; // callback calls, the end-of-stream call included
    std::string failure;     // as WalkExpectedPieces
};

ExpectedTotals CountExpected(const RecordOptions& options);

// The pieces of 131,072 bytes the module's writer writes, the unit of its size limit.
constexpr std::uint64_t writerPiece = 128 << 10;
