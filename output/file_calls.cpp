/*
 * Makes the blocking system calls of an output file's life: open, write, flush and close. Opening,
 * each write and the flush run inside a scope object that marks the call on the caller's stall
 * clock. A write or flush that comes back cancelled sets the shared callsEnded flag, which
 * WriteAll and FlushAndClose test before calling the system again. FlushAndClose only records what
 * failed, and ReportClose later turns that record into message boxes and a result.
 */
#include "output/file_calls.h"

#include "baseclasses/lock_order.h"
#include "output/failure_result.h"

namespace {

// The only text the filter ever shows: modal, on the calling thread.
void ShowErrorBox(DWORD error) {
    LPSTR text = nullptr;
    // With ALLOCATE_BUFFER the system stores a buffer's address in text, hence the cast and the
    // LocalFree below. If no message is found, text stays null and the box is shown empty.
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                   reinterpret_cast<LPSTR>(&text), 0, nullptr);
    LockOrderBlockingCall("MessageBoxA");
    MessageBoxA(nullptr, text ? text : "", "Error", MB_ICONINFORMATION);
    LocalFree(text);
}

// Marks one call on the file for its extent.
class CPendingCall {
public:
    CPendingCall(CStallClock& clock, const char* call) : clock(clock) {
        LockOrderBlockingCall(call);
        clock.CallBegins();
    }
    ~CPendingCall() { clock.CallEnds(); }
    CPendingCall(const CPendingCall&) = delete;
    CPendingCall& operator=(const CPendingCall&) = delete;

private:
    CStallClock& clock;
};

// A synchronous call fails with ERROR_OPERATION_ABORTED only when the stall rule cancelled it.
void NoteCancelled(DWORD error, std::atomic<bool>& callsEnded) {
    if (error == ERROR_OPERATION_ABORTED) {
        callsEnded.store(true);
    }
}

} // namespace

HANDLE OpenNamedFile(const WCHAR* name, DWORD disposition, CStallClock& clock, HRESULT* result) {
    const CPendingCall pending(clock, "CreateFile");
    const HANDLE file =
        CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *result = FailureResult(GetLastError());
    }
    return file;
}

void MoveToEnd(HANDLE file) {
    SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_END);
}

bool WriteAll(HANDLE file, const BYTE* bytes, int n, CStallClock& clock,
              std::atomic<bool>& callsEnded, DWORD* error) {
    DWORD remaining = DWORD(n);
    do {
        // Tested before each write, so a cancel also stops the rest of a buffer that is partly
        // written.
        if (callsEnded.load()) {
            *error = ERROR_OPERATION_ABORTED;
            return false;
        }
        DWORD written = 0;
        // Scoped to one pass of the loop, so each write is timed by itself and not the buffer as a
        // whole.
        const CPendingCall pending(clock, "WriteFile");
        if (!WriteFile(file, bytes, remaining, &written, nullptr)) {
            *error = GetLastError();
            NoteCancelled(*error, callsEnded);
            return false;
        }
        // Without this a write that succeeds with 0 bytes would loop forever. An n of 0 passes,
        // after one empty write.
        if (written == 0 && remaining > 0) {
            *error = ERROR_WRITE_FAULT;
            return false;
        }
        // If 4 of 10 bytes were written, the next pass offers the remaining 6.
        bytes += written;
        remaining -= written;
    } while (remaining > 0);
    return true;
}

CloseOutcome FlushAndClose(HANDLE file, CStallClock& clock, std::atomic<bool>& callsEnded) {
    CloseOutcome outcome;
    if (callsEnded.load()) {
        outcome.flushFailed = true;
        outcome.flushError = ERROR_OPERATION_ABORTED;
        outcome.flushGivenUp = true;
    } else {
        const CPendingCall pending(clock, "FlushFileBuffers");
        if (!FlushFileBuffers(file)) {
            outcome.flushFailed = true;
            outcome.flushError = GetLastError();
            NoteCancelled(outcome.flushError, callsEnded);
            outcome.flushGivenUp = callsEnded.load();
        }
    }
    // Reached after a failed or skipped flush too, so the handle is closed on every path.
    LockOrderBlockingCall("CloseHandle of the output");
    if (!CloseHandle(file)) {
        outcome.closeFailed = true;
        outcome.closeError = GetLastError();
    }
    return outcome;
}

HRESULT ReportClose(const CloseOutcome& outcome) {
    HRESULT result = S_OK;
    if (outcome.flushFailed) {
        if (!outcome.flushGivenUp) {
            ShowErrorBox(outcome.flushError);
        }
        result = FailureResult(outcome.flushError);
    }
    // Comes last, so when both steps failed E_FAIL replaces the flush's error.
    if (outcome.closeFailed) {
        ShowErrorBox(outcome.closeError);
        result = E_FAIL;
    }
    return result;
}
