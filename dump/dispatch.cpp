#include "dump/dump.h"

#include <objbase.h>

template <typename Function>
HRESULT CDump::InstallCallback(CCallbackSlot<Function>& slot, void* context, Function function) {
    slot.Store(context, function);
    // Removing a function never turns the file back on.
    if (function) {
        callbackMode.store(true);
    }
    return S_OK;
}

STDMETHODIMP CDump::GetPages(CAUUID* pages) {
    if (!pages) {
        return E_POINTER;
    }
    pages->cElems = 1;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) {
        return E_OUTOFMEMORY;
    }
    pages->pElems[0] = CLSID_VXDumpPropertyPage;
    return S_OK;
}

STDMETHODIMP CDump::SetErrorWindow(HWND window, LONG id) {
    errorId.store(id);
    if (!window) {
        return E_FAIL;
    }
    errorWindow.store(window);
    return S_OK;
}

STDMETHODIMP CDump::SetOpenMode(LONG mode) {
    openMode.store(mode);
    return S_OK;
}

STDMETHODIMP CDump::GetOpenMode(LONG* mode) {
    if (!mode) {
        return E_POINTER;
    }
    *mode = openMode.load();
    return S_OK;
}

STDMETHODIMP CDump::GetBytesWritten(LONGLONG* bytes) {
    if (!bytes) {
        return E_POINTER;
    }
    *bytes = bytesWritten.load();
    return S_OK;
}

STDMETHODIMP CDump::SetFailureWindow(HWND window, UINT message) {
    failureWindow.store(window);
    failureMessage.store(message);
    return S_OK;
}

STDMETHODIMP CDump::SetSizeLimit(HWND window, UINT message, LONGLONG limit) {
    sizeLimitWindow.store(window);
    sizeLimitMessage.store(message);
    sizeLimit.store(limit);
    return S_OK;
}

STDMETHODIMP CDump::SetBufferCallback(void* context, BufferCallback callback) {
    return InstallCallback(bufferCallback, context, callback);
}

STDMETHODIMP CDump::SetMpegEndCodes(BOOL enable) {
    mpegEndCodes.store(enable);
    return S_OK;
}

STDMETHODIMP CDump::SetFramedOutput(BOOL enable) {
    framedOutput.store(enable);
    return S_OK;
}

STDMETHODIMP CDump::SetTimedBufferCallback(void* context, TimedBufferCallback callback) {
    return InstallCallback(timedCallback, context, callback);
}

STDMETHODIMP CDump::SetSampleCallback(void* context, SampleCallback callback) {
    return InstallCallback(sampleCallback, context, callback);
}

STDMETHODIMP CDump::SetFlaggedBufferCallback(void* context, FlaggedBufferCallback callback) {
    return InstallCallback(flaggedCallback, context, callback);
}
