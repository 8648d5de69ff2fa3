#include "dump/dump.h"

#include "filter/dump_filter.h"

#include <evcode.h>
#include <vfwmsgs.h>

HRESULT CDump::PrepareRun() {
    if (stream.runState.load() != 1 || callbacks.mode.load()) {
        return S_OK;
    }
    return output.StartRun(fileName);
}

bool CDump::RunPending() const {
    return stream.runState.load() == 1 && !callbacks.mode.load() && output.NeedsRun(fileName);
}

void CDump::StreamPaused(bool fromStopped) {
    if (fromStopped) {
        stream.endNoticeSent.store(false);
    }
    if (stream.runState.load() == 1) {
        output.AllowSizeLimitNotice();
    }
    stream.runState.store(2);
}

COperationRef CDump::StreamStopped() {
    // A writer started in file mode is drained even when callbacks were installed during its run.
    COperationRef ended = output.EndRun();
    if (callbacks.mode.load()) {
        SendEndNotice();
    }
    stream.runState.store(1);
    return ended;
}

void CDump::StreamEnded() {
    if (callbacks.mode.load()) {
        SendEndNotice();
    }
}

STDMETHODIMP CDump::CloseFile() {
    // A file-mode writer still drains into the file, also after a callback was installed.
    if (callbacks.mode.load()) {
        return output.Running() ? VFW_E_NOT_STOPPED : S_OK;
    }
    return output.Close();
}

STDMETHODIMP CDump::AppendData(const BYTE* bytes, LONG n) {
    if (n < 0) {
        return E_INVALIDARG;
    }
    if (!bytes && n > 0) {
        return E_POINTER;
    }
    if (callbacks.mode.load()) {
        return output.Running() ? VFW_E_NOT_STOPPED : S_OK;
    }
    return output.Append(fileName, bytes, int(n));
}

void CDump::RunWriteFailed(HRESULT failure) {
    // The runtime's default for this event is none: the graph runs on, as the notices leave it.
    filter->NotifyEvent(EC_ERRORABORT, failure, 0);
}
