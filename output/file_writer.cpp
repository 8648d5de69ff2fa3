#include "dump/dump.h"

#include <vfwmsgs.h>

namespace {

// Plain Win32 code, not an HRESULT: what callers have always been given for a
// missing name or one that does not fit MAX_PATH with its terminator.
constexpr HRESULT kNoUsableName = ERROR_INVALID_NAME;
constexpr UINT kWriteFailedMessage = WM_USER + 17;

// Opens the named file for writing, readers allowed; INVALID_HANDLE_VALUE with
// *result set when there is no usable name or the open fails.
HANDLE OpenNamedFile(const CFileName& fileName, DWORD disposition, HRESULT* result) {
    WCHAR name[MAX_PATH];
    if (!fileName.CopyTo(name, MAX_PATH)) {
        *result = kNoUsableName;
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE file =
        CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *result = HRESULT_FROM_WIN32(GetLastError());
    }
    return file;
}

void MoveToEnd(HANDLE file) {
    SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_END);
}

// The only text the filter ever shows: modal, on the calling thread.
void ShowErrorBox(DWORD error) {
    LPSTR text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                   reinterpret_cast<LPSTR>(&text), 0, nullptr);
    MessageBoxA(nullptr, text ? text : "", "Error", MB_ICONINFORMATION);
    LocalFree(text);
}

// A failure must not read as success even when the system gives no code.
HRESULT FailureResult(DWORD error) {
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// What flushing and closing a file met; the errors are 0 when the call succeeded.
struct CloseOutcome {
    bool flushFailed = false;
    DWORD flushError = 0;
    bool closeFailed = false;
    DWORD closeError = 0;
};

// Flushes and closes a handle that no other thread can reach any more. Done under the file lock,
// so that a Pause never meets the filter's own handle still open on the file it opens.
CloseOutcome FlushAndClose(HANDLE file) {
    CloseOutcome outcome;
    if (!FlushFileBuffers(file)) {
        outcome.flushFailed = true;
        outcome.flushError = GetLastError();
    }
    if (!CloseHandle(file)) {
        outcome.closeFailed = true;
        outcome.closeError = GetLastError();
    }
    return outcome;
}

// Shows a box for each failure once no lock is held: a Pause on the graph's thread may be waiting
// for the lock while the user reads the box.
HRESULT ReportClose(const CloseOutcome& outcome) {
    HRESULT result = S_OK;
    if (outcome.flushFailed) {
        ShowErrorBox(outcome.flushError);
        result = FailureResult(outcome.flushError);
    }
    if (outcome.closeFailed) {
        ShowErrorBox(outcome.closeError);
        result = E_FAIL;
    }
    return result;
}

// Writes all n bytes, going on after a short write; 0, or the error of the
// failing call, ERROR_WRITE_FAULT for a call that wrote nothing.
DWORD WriteAll(HANDLE file, const BYTE* bytes, int n) {
    DWORD remaining = DWORD(n);
    do {
        DWORD written = 0;
        if (!WriteFile(file, bytes, remaining, &written, nullptr)) {
            return GetLastError();
        }
        if (written == 0 && remaining > 0) {
            return ERROR_WRITE_FAULT;
        }
        bytes += written;
        remaining -= written;
    } while (remaining > 0);
    return ERROR_SUCCESS;
}

} // namespace

HRESULT CDump::OpenFile() {
    if (callbackMode.load()) {
        return S_OK;
    }
    CAutoLock guard(&fileLock);
    if (fileHandle.load() != INVALID_HANDLE_VALUE) {
        return S_OK;
    }
    const LONG mode = openMode.load();
    HRESULT result = S_OK;
    const HANDLE file = OpenNamedFile(fileName, mode == 1 ? CREATE_ALWAYS : OPEN_ALWAYS, &result);
    if (file == INVALID_HANDLE_VALUE) {
        return result;
    }
    if (mode == 2) {
        MoveToEnd(file);
    }
    writeFailed.store(false);
    bytesWritten.store(0);
    fileHandle.store(file);
    return S_OK;
}

HRESULT CDump::WriteFileData(const BYTE* bytes, int n) {
    // Refused and failed bytes count too: the total is what was offered.
    const LONGLONG offered = bytesWritten.fetch_add(n) + n;
    const LONGLONG limit = sizeLimit.load();
    if (limit != 0 && offered > limit) {
        if (!sizeLimitReported.exchange(true)) {
            PostMessageA(sizeLimitWindow.load(), sizeLimitMessage.load(), 0, 0);
        }
        return E_FAIL;
    }
    const DWORD error = WriteAll(fileHandle.load(), bytes, n);
    if (error == ERROR_SUCCESS) {
        return S_OK;
    }
    writeFailed.store(true);
    if (const HWND window = errorWindow.load()) {
        PostMessageA(window, kWriteFailedMessage, WPARAM(LONG_PTR(errorId.load())), LPARAM(error));
    }
    if (const HWND window = failureWindow.load()) {
        PostMessageA(window, failureMessage.load(), 0, 0);
    }
    return HRESULT_FROM_WIN32(error);
}

HRESULT CDump::CloseFile() {
    if (callbackMode.load()) {
        return S_OK;
    }
    CloseOutcome outcome;
    {
        CAutoLock guard(&fileLock);
        if (WriterRunning()) {
            return VFW_E_NOT_STOPPED;
        }
        const HANDLE file = fileHandle.exchange(INVALID_HANDLE_VALUE);
        if (file == INVALID_HANDLE_VALUE) {
            return S_OK;
        }
        outcome = FlushAndClose(file);
    }
    return ReportClose(outcome);
}

HRESULT CDump::AppendData(const BYTE* bytes, LONG n) {
    if (n < 0) {
        return E_INVALIDARG;
    }
    if (!bytes && n > 0) {
        return E_POINTER;
    }
    if (callbackMode.load()) {
        return S_OK;
    }
    HRESULT result = S_OK;
    CloseOutcome outcome;
    {
        CAutoLock guard(&fileLock);
        if (WriterRunning()) {
            return VFW_E_NOT_STOPPED;
        }
        if (writeFailed.load()) {
            return E_FAIL;
        }
        if (fileHandle.load() == INVALID_HANDLE_VALUE) {
            const HANDLE opened = OpenNamedFile(fileName, OPEN_EXISTING, &result);
            if (opened == INVALID_HANDLE_VALUE) {
                return result;
            }
            MoveToEnd(opened);
            fileHandle.store(opened);
        }
        result = WriteFileData(bytes, int(n));
        outcome = FlushAndClose(fileHandle.exchange(INVALID_HANDLE_VALUE));
    }
    ReportClose(outcome);
    return result;
}
