#pragma once

#include "output/stall_rule.h"

#include <windows.h>

#include <atomic>

// The output's calls on its file, made only by the output's worker thread, each marked on the
// stall clock so that a waiter can tell a stalled one and cancel it. Once one was cancelled (it
// failed with ERROR_OPERATION_ABORTED) `callsEnded` is set and no further write or flush is made.

// Opens the named file for writing, readers allowed; INVALID_HANDLE_VALUE with *result set when
// the open fails.
HANDLE OpenNamedFile(const WCHAR* name, DWORD disposition, CStallClock& clock, HRESULT* result);
void MoveToEnd(HANDLE file);

// Writes all n bytes, going on after a short write; false with the error of the failing call
// (0 when the system gave none), ERROR_WRITE_FAULT for a call that wrote nothing, and
// ERROR_OPERATION_ABORTED once a call was cancelled.
bool WriteAll(HANDLE file, const BYTE* bytes, int n, CStallClock& clock,
              std::atomic<bool>& callsEnded, DWORD* error);

// What flushing and closing a file met; the errors are 0 when the call succeeded.
struct CloseOutcome {
    bool flushFailed = false;
    DWORD flushError = 0;
    // The flush was cancelled, or not tried after a cancel: the failed writes have told the host
    // already, and a box would hold a bounded call up for as long as nobody reads.
    bool flushGivenUp = false;
    bool closeFailed = false;
    DWORD closeError = 0;
};
CloseOutcome FlushAndClose(HANDLE file, CStallClock& clock, std::atomic<bool>& callsEnded);

// Shows a box for each failure but a flush given up on, on the calling thread and holding no
// lock, and gives the result: S_OK, the flush's error, or E_FAIL when closing failed.
HRESULT ReportClose(const CloseOutcome& outcome);
