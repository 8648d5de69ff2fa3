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

// Called after each Run, once the filter has counted the run and recorded the running state. A
// Stop that came since leaves the state stopped, and a later Run's count sends nothing more.
void CRenderedInputPin::AfterRun() {
    if (atEndOfStream && filter->State() == State_Running) {
        CompleteRun(filter->RunCount());
    }
}

STDMETHODIMP CRenderedInputPin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) {
        return hr;
    }
    // The filter counts a run, then records the running state, then calls the pin's AfterRun:
    // either this check or AfterRun sees the end of the stream. The count is read after the
    // state, so it is that of the run seen, or of a later one whose AfterRun sends nothing more.
    atEndOfStream = true;
    if (filter->State() == State_Running) {
        CompleteRun(filter->RunCount());
    }
    return S_OK;
}

STDMETHODIMP CRenderedInputPin::EndFlush() {
    StartNewStream();
    return CBaseInputPin::EndFlush();
}

void CRenderedInputPin::CompleteRun(LONG run) {
    LONG completed = completedRun.load();
    // Only forward: an end of stream that read an older run's count arrives too late for it.
    while (completed < run) {
        if (completedRun.compare_exchange_weak(completed, run)) {
            filter->NotifyEvent(EC_COMPLETE, S_OK, 0);
            return;
        }
    }
}

void CRenderedInputPin::StartNewStream() {
    atEndOfStream = false;
    completedRun = 0;
}
