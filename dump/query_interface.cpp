#include "dump/dump.h"

#include "baseclasses/pos_passthru.h"
#include "filter/dump_filter.h"
#include "filter/dump_input_pin.h"

#include <new>

STDMETHODIMP CDump::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    // No filter lock: a callback on the streaming thread may ask while a Stop holds it.
    if (riid == IID_IVXDumpDispatch5) {
        // The cast selects the base whose method table the caller expects; each interface base
        // sits at its own address within the object.
        return GetInterface(static_cast<IVXDumpDispatch5*>(this), ppv);
    }
    if (riid == IID_IVXDumpDispatch4) {
        return GetInterface(static_cast<IVXDumpDispatch4*>(this), ppv);
    }
    if (riid == IID_IVXDumpDispatch3) {
        return GetInterface(static_cast<IVXDumpDispatch3*>(this), ppv);
    }
    if (riid == IID_IVXDumpDispatch2) {
        return GetInterface(static_cast<IVXDumpDispatch2*>(this), ppv);
    }
    if (riid == IID_ISpecifyPropertyPages) {
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    }
    if (riid == IID_IVXDumpDispatch) {
        return GetInterface(static_cast<IVXDumpDispatch*>(this), ppv);
    }
    if (riid == IID_IFileSinkFilter) {
        return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
    }
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist) {
        // The non-delegating form is needed: the filter's ordinary QueryInterface goes to the
        // shared owner, which would lead back here without end.
        return filter->NonDelegatingQueryInterface(riid, ppv);
    }
    if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
        return QueryPositionPassThru(riid, ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CDump::QueryPositionPassThru(REFIID riid, void** ppv) {
    *ppv = nullptr;
    CAutoLock guard(&passThruLock);
    if (!positionPassThru) {
        HRESULT created = S_OK;
        auto* passThru = new (std::nothrow)
            CPosPassThru(nullptr, GetOwner(), &created, static_cast<IPin*>(inputPin.get()));
        if (!passThru) {
            return E_OUTOFMEMORY;
        }
        if (FAILED(created)) {
            delete passThru;
            return created;
        }
        positionPassThru = passThru;
    }
    return positionPassThru->NonDelegatingQueryInterface(riid, ppv);
}
