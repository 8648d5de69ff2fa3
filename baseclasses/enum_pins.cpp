/*
 * Walks a filter's pins by index, from position up to the filter's pin count. version records the
 * pin version that position belongs to; Next, Skip and Clone refuse to work once the filter
 * reports another, and Reset starts over at 0 with the present one. The reference on the filter,
 * held from constructor to destructor, keeps the pointer usable for all of these calls.
 */
#include "baseclasses/enum_pins.h"

#include "baseclasses/base_filter.h"
#include "baseclasses/base_pin.h"

#include <new>

#include <vfwmsgs.h>

// A clone inherits the original's version along with its position, so it is out of sync whenever
// the original would be.
CEnumPins::CEnumPins(CBaseFilter* filter, const CEnumPins* original)
    : CUnknown(nullptr, nullptr), filter(filter), position(original ? original->position : 0),
      version(original ? original->version : filter->GetPinVersion()) {
    filter->AddRef();
}

CEnumPins::~CEnumPins() {
    filter->Release();
}

STDMETHODIMP CEnumPins::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    if (riid == IID_IEnumPins) {
        return GetInterface(static_cast<IEnumPins*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

bool CEnumPins::OutOfSync() const {
    return version != filter->GetPinVersion();
}

STDMETHODIMP CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
    if (!pins) {
        return E_POINTER;
    }
    if (count > 1 && !fetched) {
        return E_INVALIDARG;
    }
    if (fetched) {
        *fetched = 0;
    }
    if (OutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    ULONG got = 0;
    while (got < count && position < filter->GetPinCount()) {
        CBasePin* pin = filter->GetPin(position);
        // A missing pin ends the batch: the pins stored before it are still handed out, with
        // S_FALSE, and position stays at the missing one.
        if (!pin) {
            break;
        }
        pins[got] = pin;
        // This reference belongs to the caller. A pin's references are counted on its filter, so a
        // pin handed out also keeps the filter alive.
        pin->AddRef();
        ++got;
        ++position;
    }
    if (fetched) {
        *fetched = got;
    }
    return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG count) {
    if (OutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    // Skipping past the end moves nowhere, as the enumerator interfaces document.
    ULONG remaining = static_cast<ULONG>(filter->GetPinCount() - position);
    // With 3 pins and position 1, remaining is 2: Skip(2) moves to the end and succeeds, while
    // Skip(3) returns S_FALSE and stays at 1.
    if (count > remaining) {
        return S_FALSE;
    }
    position += static_cast<int>(count);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
    position = 0;
    version = filter->GetPinVersion();
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** copy) {
    if (!copy) {
        return E_POINTER;
    }
    if (OutOfSync()) {
        *copy = nullptr;
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    auto* clone = new (std::nothrow) CEnumPins(filter, this);
    if (!clone) {
        *copy = nullptr;
        return E_OUTOFMEMORY;
    }
    return GetInterface(static_cast<IEnumPins*>(clone), reinterpret_cast<void**>(copy));
}
