#pragma once
#include "baseclasses/unknown.h"

#include <strmif.h>

class CBaseFilter;

// Enumerates the pins of a filter, holding a reference on the filter. Once the
// filter's pin version changes, Next, Skip and Clone answer
// VFW_E_ENUM_OUT_OF_SYNC until Reset.
class CEnumPins : public CUnknown, public IEnumPins {
public:
    // Starts at the first pin, or at the position of `original` when cloning.
    CEnumPins(CBaseFilter* filter, const CEnumPins* original);
    ~CEnumPins() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** copy) override;

private:
    bool OutOfSync() const;

    CBaseFilter* const filter;
    int position;
    LONG version;
};
