#pragma once
// An IEnumPins or IEnumMediaTypes over a single item, for the push source's filter and pin. It
// keeps its owner alive and makes each item it hands out through a function of the owner.
#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>

template <class Enum, class Item> class OneItemEnum final : public Enum {
public:
    // Produces a new item for the caller: an added reference, or a fresh task-memory copy.
    using Handout = std::function<HRESULT(Item** item)>;

    static HRESULT Create(REFIID iid, IUnknown* owner, Handout handout, Enum** out,
                          ULONG position = 0) {
        if (!out) {
            return E_POINTER;
        }
        *out = new OneItemEnum(iid, owner, std::move(handout), position);
        return S_OK;
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == iid) {
            *ppv = static_cast<Enum*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refCount; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG count = --refCount;
        if (count == 0) {
            delete this;
        }
        return count;
    }

    STDMETHODIMP Next(ULONG count, Item** items, ULONG* fetched) override {
        if (!items) {
            return E_POINTER;
        }
        if (count > 1 && !fetched) {
            return E_INVALIDARG;
        }
        ULONG given = 0;
        if (count > 0 && position == 0) {
            HRESULT hr = handout(&items[0]);
            if (FAILED(hr)) {
                return hr;
            }
            position = 1;
            given = 1;
        }
        if (fetched) {
            *fetched = given;
        }
        return given == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        ULONG left = 1 - position;
        position = count <= left ? position + count : 1;
        return count <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        position = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(Enum** out) override {
        return Create(iid, owner.Get(), handout, out, position);
    }

private:
    OneItemEnum(REFIID iid, IUnknown* owner, Handout handout, ULONG position)
        : iid(iid), owner(owner), handout(std::move(handout)), position(position) {}

    std::atomic<ULONG> refCount{1};
    const IID iid;
    Microsoft::WRL::ComPtr<IUnknown> owner;
    Handout handout;
    ULONG position; // 0 before the item, 1 after it
};
