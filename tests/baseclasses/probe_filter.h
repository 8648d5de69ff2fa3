#pragma once
// A filter built on the base classes with an input pin "In" and an output pin "Out", each of
// which accepts every type and proposes the types it is given.
#include "baseclasses/base_filter.h"
#include "baseclasses/base_pin.h"

#include <functional>
#include <vector>

#include <vfwmsgs.h>

inline const CLSID CLSID_ProbeFilter = {
    0x1e7f3a60, 0x95c2, 0x4b1d, {0x8a, 0x3e, 0x52, 0x0c, 0x6b, 0x9d, 0x14, 0xf7}};

class ProbePin : public CBasePin {
public:
    ProbePin(CBaseFilter* filter, CCritSec* lock, LPCWSTR name, PIN_DIRECTION direction)
        : CBasePin(nullptr, filter, lock, nullptr, name, direction) {}

    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override {
        if (whileReceiving) {
            whileReceiving();
        }
        return CBasePin::ReceiveConnection(connector, type);
    }
    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (position < 0 || position >= static_cast<int>(proposed.size())) {
            return VFW_S_NO_MORE_ITEMS;
        }
        *type = proposed[position];
        return S_OK;
    }

    void Propose(std::vector<CMediaType> types) {
        proposed = std::move(types);
        IncrementTypeVersion();
    }

    // What happens while the pin receives a connection, before it takes it.
    std::function<void()> whileReceiving;

private:
    std::vector<CMediaType> proposed;
};

class ProbeFilter : public CBaseFilter {
public:
    // Starts with one reference, owned by the caller.
    ProbeFilter()
        : CBaseFilter(nullptr, nullptr, &lock, CLSID_ProbeFilter),
          input(this, &lock, L"In", PINDIR_INPUT), output(this, &lock, L"Out", PINDIR_OUTPUT) {
        AddRef();
    }

    int GetPinCount() override { return pinCount; }
    CBasePin* GetPin(int index) override {
        if (index < 0 || index >= pinCount) {
            return nullptr;
        }
        return index == 0 ? static_cast<CBasePin*>(&input) : &output;
    }

    void DropOutput() {
        pinCount = 1;
        IncrementPinVersion();
    }

    CCritSec lock{"probe filter", kRankFilter};
    ProbePin input, output;

private:
    int pinCount = 2;
};
