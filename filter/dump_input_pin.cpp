/*
 * Settles a time for each incoming sample and hands it to the dump object, and tells that object
 * of a stream's end or a flush's end before the base class handles it.
 */
#include "filter/dump_input_pin.h"

#include "dump/dump.h"
#include "filter/dump_filter.h"

CDumpInputPin::CDumpInputPin(CDump* dumpObject, CDumpFilter* filter, CCritSec* filterLock,
                             HRESULT* result)
    : CRenderedInputPin(nullptr, filter, filterLock, result, L"Input"), dumpObject(dumpObject) {}

HRESULT CDumpInputPin::CheckMediaType(const CMediaType*) {
    return S_OK;
}

STDMETHODIMP CDumpInputPin::Receive(IMediaSample* sample) {
    if (!sample) {
        return E_POINTER;
    }
    CAutoLock guard(dumpObject->ReceiveLock());
    const REFERENCE_TIME carried = lastSampleTime.load();
    REFERENCE_TIME start = carried;
    REFERENCE_TIME stop = 0;
    // A failed GetTime may leave the variables as they were or not.
    if (FAILED(sample->GetTime(&start, &stop))) {
        start = carried;
    }
    const BOOL syncPoint = sample->IsSyncPoint() == S_OK ? TRUE : FALSE;
    // After a sync point at 500, a non-sync sample stamped 900 still goes out with 500, as does a
    // sync point whose GetTime fails.
    const REFERENCE_TIME time = syncPoint ? start : carried;
    lastSampleTime.store(time);

    BYTE* data = nullptr;
    const HRESULT pointer = sample->GetPointer(&data);
    // The time is already stored, so a sync point without readable data still dates the samples
    // after it.
    if (FAILED(pointer)) {
        return pointer;
    }
    return dumpObject->DeliverSample(sample, data, time, syncPoint);
}

STDMETHODIMP CDumpInputPin::ReceiveCanBlock() {
    return S_OK;
}

STDMETHODIMP CDumpInputPin::EndOfStream() {
    {
        CAutoLock guard(dumpObject->ReceiveLock());
        dumpObject->StreamEnded();
    }
    return CRenderedInputPin::EndOfStream();
}

STDMETHODIMP CDumpInputPin::EndFlush() {
    dumpObject->FlushEnded();
    return CRenderedInputPin::EndFlush();
}

STDMETHODIMP CDumpInputPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {
    // Takes no lock; the atomic keeps this store whole against a Receive on another thread.
    lastSampleTime.store(0);
    return S_OK;
}
