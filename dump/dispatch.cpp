/*
 * Stores what the host asks for in atomics and callback slots, which the delivery and output code
 * read later on their own threads. DeliverSample loads the framing and end-code switches anew for
 * each sample, so a change made while streaming applies from the next one. The callback setters
 * all go through InstallCallback, which also moves the object into callback mode, where PrepareRun
 * starts no file run.
 */
#include "dump/dump.h"

#include <objbase.h>

template <typename Function>
HRESULT CDump::InstallCallback(CCallbackSlot<Function>& slot, void* context, Function function) {
    // The slot is filled before the mode is set, so a thread that sees callback mode because of
    // this call finds the function already in place.
    slot.Store(context, function);
    // Removing a function never turns the file back on.
    if (function) {
        callbacks.mode.store(true);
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
    // A null window cannot clear the stored one: the call fails and the earlier window stays,
    // while the id is replaced in either case.
    outputSettings.errorId.store(id);
    if (!window) {
        return E_FAIL;
    }
    outputSettings.errorWindow.store(window);
    return S_OK;
}

STDMETHODIMP CDump::SetOpenMode(LONG mode) {
    outputSettings.openMode.store(mode);
    return S_OK;
}

STDMETHODIMP CDump::GetOpenMode(LONG* mode) {
    if (!mode) {
        return E_POINTER;
    }
    *mode = outputSettings.openMode.load();
    return S_OK;
}

STDMETHODIMP CDump::GetBytesWritten(LONGLONG* bytes) {
    if (!bytes) {
        return E_POINTER;
    }
    *bytes = output.BytesWritten();
    return S_OK;
}

STDMETHODIMP CDump::SetFailureWindow(HWND window, UINT message) {
    outputSettings.failureWindow.store(window);
    outputSettings.failureMessage.store(message);
    return S_OK;
}

STDMETHODIMP CDump::SetSizeLimit(HWND window, UINT message, LONGLONG limit) {
    outputSettings.sizeLimitWindow.store(window);
    outputSettings.sizeLimitMessage.store(message);
    // Stored last, so that a thread acting on the new limit already finds the window and message
    // that go with it.
    outputSettings.sizeLimit.store(limit);
    return S_OK;
}

STDMETHODIMP CDump::SetBufferCallback(void* context, BufferCallback callback) {
    return InstallCallback(callbacks.buffer, context, callback);
}

STDMETHODIMP CDump::SetMpegEndCodes(BOOL enable) {
    // Delivery compares this value with exactly 1, so TRUE switches end codes on but -1 does not;
    // the framing switch accepts any nonzero value.
    mpegEndCodes.store(enable);
    return S_OK;
}

STDMETHODIMP CDump::SetFramedOutput(BOOL enable) {
    framedOutput.store(enable);
    return S_OK;
}

// While a buffer callback is installed it takes the samples and this one hears only the end of the
// stream, since DeliverSample stops at the first filled slot.
STDMETHODIMP CDump::SetTimedBufferCallback(void* context, TimedBufferCallback callback) {
    return InstallCallback(callbacks.timed, context, callback);
}

STDMETHODIMP CDump::SetSampleCallback(void* context, SampleCallback callback) {
    return InstallCallback(callbacks.sampled, context, callback);
}

STDMETHODIMP CDump::SetFlaggedBufferCallback(void* context, FlaggedBufferCallback callback) {
    return InstallCallback(callbacks.flagged, context, callback);
}
