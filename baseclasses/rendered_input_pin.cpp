#include "baseclasses/rendered_input_pin.h"

#include "baseclasses/base_filter.h"

#include <evcode.h>

CRenderedInputPin::CRenderedInputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock,
                                     HRESULT* result, LPCWSTR pinName)
    : CBaseInputPin(objectName, filter, lock, result, pinName) {}

HRESULT CRenderedInputPin::Active() {
    StartNewStream();
    return CBaseInputPin::Active();
}

HRESULT CRenderedInputPin::Run(REFERENCE_TIME start) {
    if (atEndOfStream) {
        DoCompleteHandling();
    }
    return CBaseInputPin::Run(start);
}

STDMETHODIMP CRenderedInputPin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) {
        return hr;
    }
    // The filter records the running state before it runs its pins, so either
    // this check or the pin's Run sees the end of the stream.
    atEndOfStream = true;
    if (filter->State() == State_Running) {
        DoCompleteHandling();
    }
    return S_OK;
}

STDMETHODIMP CRenderedInputPin::EndFlush() {
    StartNewStream();
    return CBaseInputPin::EndFlush();
}

void CRenderedInputPin::DoCompleteHandling() {
    if (!completeSent.exchange(true)) {
        filter->NotifyEvent(EC_COMPLETE, S_OK, 0);
    }
}

void CRenderedInputPin::StartNewStream() {
    atEndOfStream = false;
    completeSent = false;
}
