#include "dump/dump.h"
#include "output/failure_result.h"

#include <vfwmsgs.h>

namespace {

// A missing name, or one that does not fit MAX_PATH with its terminator: an HRESULT, as the
// plain code would read as success to SUCCEEDED().
constexpr HRESULT kNoUsableName = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
constexpr UINT kWriteFailedMessage = WM_USER + 17;

// Releases a lock that its owner took before the scope began.
class CHeldLock {
public:
    explicit CHeldLock(CCritSec* lock) : lock(lock) {}
    ~CHeldLock() { lock->Unlock(); }
    CHeldLock(const CHeldLock&) = delete;
    CHeldLock& operator=(const CHeldLock&) = delete;

private:
    CCritSec* lock;
};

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
        *result = FailureResult(GetLastError());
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

// What flushing and closing a file met; the errors are 0 when the call succeeded.
struct CloseOutcome {
    bool flushFailed = false;
    DWORD flushError = 0;
    bool closeFailed = false;
    DWORD closeError = 0;
};

// Flushes and closes a handle that no other thread can reach any more, under no lock: the
// closing gate keeps every open of the file waiting until the handle is gone.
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

// Writes all n bytes, going on after a short write; false with the error of the
// failing call (0 when the system gave none), ERROR_WRITE_FAULT for a call that
// wrote nothing.
bool WriteAll(HANDLE file, const BYTE* bytes, int n, DWORD* error) {
    DWORD remaining = DWORD(n);
    do {
        DWORD written = 0;
        if (!WriteFile(file, bytes, remaining, &written, nullptr)) {
            *error = GetLastError();
            return false;
        }
        if (written == 0 && remaining > 0) {
            *error = ERROR_WRITE_FAULT;
            return false;
        }
        bytes += written;
        remaining -= written;
    } while (remaining > 0);
    return true;
}

} // namespace

HRESULT CDump::OpenFile() {
    if (callbackMode.load()) {
        return S_OK;
    }
    CAutoLock guard(&fileLock);
    // Without a name there is nothing to open, and nothing is written.
    if (fileHandle.load() != INVALID_HANDLE_VALUE || !fileName.IsSet()) {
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
    // A drain given up on writes nothing more: the output takes no data.
    DWORD error = ERROR_OPERATION_ABORTED;
    if (!drainCancelled.load() && WriteAll(fileHandle.load(), bytes, n, &error)) {
        return S_OK;
    }
    writeFailed.store(true);
    if (const HWND window = errorWindow.load()) {
        PostMessageA(window, kWriteFailedMessage, WPARAM(LONG_PTR(errorId.load())), LPARAM(error));
    }
    if (const HWND window = failureWindow.load()) {
        PostMessageA(window, failureMessage.load(), 0, 0);
    }
    return FailureResult(error);
}

HRESULT CDump::OpenFileAndStartWriter(bool* closing) {
    CAutoLock guard(&fileLock);
    *closing = closingGate.Busy();
    if (*closing) {
        return S_OK;
    }
    const HRESULT opened = OpenFile();
    return FAILED(opened) ? opened : StartWriter();
}

void CDump::LockFileOutsideClose() {
    for (;;) {
        closingGate.WaitForNoCloseNorOpener();
        fileLock.Lock();
        if (!closingGate.Busy()) {
            return;
        }
        fileLock.Unlock();
    }
}

HRESULT CDump::CloseFile() {
    HANDLE file = INVALID_HANDLE_VALUE;
    {
        CAutoLock guard(&fileLock);
        // A file-mode writer still drains into the file, also after a callback was installed.
        if (WriterRunning()) {
            return VFW_E_NOT_STOPPED;
        }
        if (callbackMode.load()) {
            return S_OK;
        }
        file = fileHandle.exchange(INVALID_HANDLE_VALUE);
        if (file == INVALID_HANDLE_VALUE) {
            return S_OK;
        }
        closingGate.BeginClose();
    }
    const CloseOutcome outcome = FlushAndClose(file);
    closingGate.EndClose();
    return ReportClose(outcome);
}

HRESULT CDump::AppendData(const BYTE* bytes, LONG n) {
    if (n < 0) {
        return E_INVALIDARG;
    }
    if (!bytes && n > 0) {
        return E_POINTER;
    }
    HRESULT written = S_OK;
    HANDLE file = INVALID_HANDLE_VALUE;
    {
        LockFileOutsideClose();
        CHeldLock guard(&fileLock);
        if (WriterRunning()) {
            return VFW_E_NOT_STOPPED;
        }
        if (callbackMode.load()) {
            return S_OK;
        }
        if (writeFailed.load()) {
            return E_FAIL;
        }
        if (fileHandle.load() == INVALID_HANDLE_VALUE) {
            HRESULT opened = S_OK;
            const HANDLE reopened = OpenNamedFile(fileName, OPEN_EXISTING, &opened);
            if (reopened == INVALID_HANDLE_VALUE) {
                return opened;
            }
            MoveToEnd(reopened);
            fileHandle.store(reopened);
        }
        written = WriteFileData(bytes, int(n));
        file = fileHandle.exchange(INVALID_HANDLE_VALUE);
        closingGate.BeginClose();
    }
    const CloseOutcome outcome = FlushAndClose(file);
    closingGate.EndClose();
    const HRESULT closed = ReportClose(outcome);
    return FAILED(written) ? written : closed;
}
