#pragma once
#include "baseclasses/unknown.h"

#include <strmif.h>

class CBasePin;

// Enumerates the media types a pin proposes through GetMediaType, holding a
// reference on the pin. Once the pin's media type version changes, Next, Skip
// and Clone answer VFW_E_ENUM_OUT_OF_SYNC until Reset.
class CEnumMediaTypes : public CUnknown, public IEnumMediaTypes {
public:
    // Starts at the first type, or at the position of `original` when cloning.
    CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* original);
    ~CEnumMediaTypes() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Each type is handed out in task memory, to be freed with DeleteMediaType.
    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** copy) override;

private:
    bool OutOfSync() const;

    CBasePin* const pin;
    int position;
    LONG version;
};
