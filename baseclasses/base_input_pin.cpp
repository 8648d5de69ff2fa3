#include "baseclasses/base_input_pin.h"

#include "baseclasses/base_filter.h"
#include "baseclasses/mem_allocator.h"

#include <uuids.h>
#include <vfwmsgs.h>

#include <new>

CBaseInputPin::CBaseInputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock,
                             HRESULT* result, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, result, pinName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
    if (allocator) {
        allocator->Release();
    }
}

HRESULT CBaseInputPin::Inactive() {
    flushing = false;
    if (!allocator) {
        return VFW_E_NO_ALLOCATOR;
    }
    // Under the state locks: an allocator's Decommit waits for nothing (a buffer out is freed
    // when it comes back, a GetBuffer that waits is woken with an error) and takes only the
    // allocator's own lock, which no thread holds while it waits for a lock of a filter's.
    LockOrderForeignCall("IMemAllocator::Decommit", kRankReceive);
    return allocator->Decommit();
}

HRESULT CBaseInputPin::CheckConnect(IPin* peer) {
    HRESULT hr = CBasePin::CheckConnect(peer);
    if (FAILED(hr)) {
        return hr;
    }
    IAsyncReader* reader = nullptr;
    if (SUCCEEDED(peer->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader)))) {
        // Only the presence of the interface matters, so the reference goes straight back.
        reader->Release();
        return VFW_E_NO_TRANSPORT;
    }
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
    if (allocator) {
        // Under the filter lock, with the filter stopped and every buffer decommitted: the last
        // Release of an allocator frees what it holds and waits for nothing.
        LockOrderForeignCall("IMemAllocator::Release", kRankFilter);
        allocator->Release();
        allocator = nullptr;
    }
    return CBasePin::BreakConnect();
}

HRESULT CBaseInputPin::CheckStreaming() {
    HRESULT hr = CBasePin::CheckStreaming();
    // Compares with S_OK because an S_FALSE has to stop the sample too. A stopped filter is
    // reported ahead of a flush.
    if (hr != S_OK) {
        return hr;
    }
    return flushing ? S_FALSE : S_OK;
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    if (riid == IID_IMemInputPin) {
        return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    }
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// No lock: an upstream flush may arrive on the streaming thread, inside a call
// that holds the receive lock, while a state change holds the filter lock.
STDMETHODIMP CBaseInputPin::BeginFlush() {
    flushing = true;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
    flushing = false;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** result) {
    if (!result) {
        return E_POINTER;
    }
    *result = nullptr;
    if (filter->MustNotWait()) {
        return VFW_E_WRONG_STATE;
    }
    CAutoLock guard(lock);
    if (!allocator) {
        // The pin's own allocator: its GetBuffer and its samples' Release cost no kernel call.
        HRESULT hr = S_OK;
        auto* own = new (std::nothrow) CMemAllocator(TEXT("input pin allocator"), nullptr, &hr);
        if (!own) {
            hr = E_OUTOFMEMORY;
        }
        if (own && FAILED(hr)) {
            delete own;
        }
        if (FAILED(hr)) {
            // The one failure that tells an output pin to bring its own allocator.
            return VFW_E_NO_ALLOCATOR;
        }
        allocator = own;
        allocator->AddRef();
    }
    *result = allocator;
    allocator->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* notified, BOOL notifiedReadOnly) {
    if (!notified) {
        return E_POINTER;
    }
    if (filter->MustNotWait()) {
        return VFW_E_WRONG_STATE;
    }
    notified->AddRef();
    IMemAllocator* replaced = nullptr;
    {
        CAutoLock guard(lock);
        replaced = allocator;
        allocator = notified;
        readOnly = notifiedReadOnly != FALSE;
    }
    // Once the lock is let go: the replaced allocator may be another filter's.
    if (replaced) {
        replaced->Release();
    }
    return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
    return E_NOTIMPL;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* sample) {
    if (!sample) {
        return E_POINTER;
    }
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) {
        return hr;
    }
    AM_MEDIA_TYPE* carried = nullptr;
    // A sample returns S_OK with a type only when the format changes. The type is checked and then
    // dropped, so the connection type stays as it was and a derived pin has to pick up the change
    // itself.
    if (sample->GetMediaType(&carried) == S_OK && carried) {
        CMediaType changed(*carried);
        DeleteMediaType(carried);
        if (CheckMediaType(&changed) != S_OK) {
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
    if (!samples || !processed) {
        return E_POINTER;
    }
    *processed = 0;
    HRESULT hr = S_OK;
    // Counts only accepted samples: with five given and S_FALSE for the third, processed is 2 and
    // S_FALSE is returned. A count of zero or less gives S_OK with nothing processed.
    while (*processed < count) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK) {
            break;
        }
        ++*processed;
    }
    return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock() {
    for (int i = 0; i < filter->GetPinCount(); ++i) {
        CBasePin* pin = filter->GetPin(i);
        IPin* peer = nullptr;
        // Missing pins, input pins and unconnected outputs cannot hold up a Receive, so they are
        // passed over.
        if (!pin || pin->Direction() != PINDIR_OUTPUT || FAILED(pin->ConnectedTo(&peer))) {
            continue;
        }
        IMemInputPin* downstream = nullptr;
        HRESULT hr = peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&downstream));
        peer->Release();
        // A peer without IMemInputPin cannot be asked and is taken to block.
        if (FAILED(hr)) {
            return S_OK;
        }
        hr = downstream->ReceiveCanBlock();
        downstream->Release();
        // An error counts as blocking too; S_FALSE needs a clear no from every connected output.
        if (hr != S_FALSE) {
            return S_OK;
        }
    }
    return S_FALSE;
}

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter* sender, Quality) {
    return sender ? S_OK : E_POINTER;
}
