/*
 * Walks the types a pin proposes by index. position is the next index to ask GetMediaType for, and
 * version is the pin's type version that position belongs to. Next, Skip and Clone go ahead only
 * while that version is current; Reset goes back to index 0 and adopts the pin's present version.
 */
#include "baseclasses/enum_media_types.h"

#include "baseclasses/base_pin.h"
#include "baseclasses/media_type.h"

#include <climits>
#include <new>

#include <vfwmsgs.h>

// A clone copies the original's version instead of asking the pin, so a list that changes while
// the clone is being made still shows as out of sync.
CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* original)
    : CUnknown(nullptr, nullptr), pin(pin), position(original ? original->position : 0),
      version(original ? original->version : pin->GetMediaTypeVersion()) {
    pin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() {
    pin->Release();
}

STDMETHODIMP CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    if (riid == IID_IEnumMediaTypes) {
        return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

bool CEnumMediaTypes::OutOfSync() const {
    return version != pin->GetMediaTypeVersion();
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
    if (!types) {
        return E_POINTER;
    }
    // For a single type, S_OK or S_FALSE already tells the caller whether it got one, so fetched
    // may be null only then.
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
    while (got < count) {
        CMediaType type;
        // Any result but S_OK counts as the end of the list, a failure code included; Next then
        // returns S_FALSE with the types gathered so far.
        if (pin->GetMediaType(position, &type) != S_OK) {
            break;
        }
        AM_MEDIA_TYPE* copy = CreateMediaType(&type);
        if (!copy) {
            // Hand out all or nothing, so the caller has nothing to free.
            for (ULONG i = 0; i < got; ++i) {
                DeleteMediaType(types[i]);
            }
            // Returns to where the call began: starting at 2, two copies move position to 4, and a
            // failed third one sets it back to 2.
            position -= static_cast<int>(got);
            return E_OUTOFMEMORY;
        }
        types[got++] = copy;
        ++position;
    }
    if (fetched) {
        *fetched = got;
    }
    return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG count) {
    if (OutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    // Skipping past the end moves nowhere, as the enumerator interfaces document.
    if (count > static_cast<ULONG>(INT_MAX - position)) {
        return S_FALSE;
    }
    if (count > 0) {
        CMediaType type;
        // Asking for the last skipped type alone is enough, since a list has no gaps. From
        // position 1, Skip(2) asks for index 2 and moves to 3. The check above keeps the sum
        // within int.
        if (pin->GetMediaType(position + static_cast<int>(count) - 1, &type) != S_OK) {
            return S_FALSE;
        }
    }
    position += static_cast<int>(count);
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
    position = 0;
    version = pin->GetMediaTypeVersion();
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** copy) {
    if (!copy) {
        return E_POINTER;
    }
    if (OutOfSync()) {
        *copy = nullptr;
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    auto* clone = new (std::nothrow) CEnumMediaTypes(pin, this);
    if (!clone) {
        *copy = nullptr;
        return E_OUTOFMEMORY;
    }
    return GetInterface(static_cast<IEnumMediaTypes*>(clone), reinterpret_cast<void**>(copy));
}
