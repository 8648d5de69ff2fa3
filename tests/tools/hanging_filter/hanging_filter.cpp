// A module that stands in for VXDump.ax and hangs where the recorder's tests ask: its class
// object makes a real VXDump filter (from the module named in VXDUMP_HANGING_INNER) and wraps it
// in a filter that never returns from one call, the one VXDUMP_HANG names: its input pin's
// connection (connect), its Run (run), its Stop (stop) or IVXDumpDispatch::CloseFile (close).
// On reaching the hang it sets the named event given in
// VXDUMP_HANG_EVENT, so that a test acts once the call is stuck. No graph of the runtime hangs
// on purpose: this one is made for it.
#include "tools/common/one_item_enum.h"
#include "tools/common/vxdump_module.h"
#include "include/vxdump.h"

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdlib>
#include <string>

using Microsoft::WRL::ComPtr;

namespace {

std::wstring Setting(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value ? value : L"";
}

// Tells the test that the call has reached its hang, then waits for ever.
void Hang() {
    HANDLE reached = OpenEventW(EVENT_MODIFY_STATE, FALSE, Setting(L"VXDUMP_HANG_EVENT").c_str());
    if (reached) {
        SetEvent(reached);
        CloseHandle(reached);
    }
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WaitForSingleObject(never, INFINITE);
}

template <class Interface> class Counted : public Interface {
public:
    STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --references;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    virtual ~Counted() = default;

private:
    std::atomic<ULONG> references{1};
};

// An input pin that takes no connection: ReceiveConnection never returns.
class HangingPin final : public Counted<IPin> {
public:
    explicit HangingPin(IBaseFilter* filter) : filter(filter) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (iid != IID_IUnknown && iid != IID_IPin) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IPin*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override {
        Hang();
        return E_UNEXPECTED;
    }
    STDMETHODIMP Disconnect() override { return S_FALSE; }
    STDMETHODIMP ConnectedTo(IPin** pin) override {
        *pin = nullptr;
        return VFW_E_NOT_CONNECTED;
    }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return VFW_E_NOT_CONNECTED; }
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override {
        info->pFilter = filter;
        filter->AddRef();
        info->dir = PINDIR_INPUT;
        lstrcpynW(info->achName, L"Input", MAX_PIN_NAME);
        return S_OK;
    }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override {
        *direction = PINDIR_INPUT;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return S_OK; }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

private:
    IBaseFilter* filter; // the filter owns the pin
};

// The real filter's IVXDumpDispatch, but for a CloseFile that never returns. A tear-off of the
// filter: it answers QueryInterface as the filter does.
class HangingDispatch final : public Counted<IVXDumpDispatch> {
public:
    HangingDispatch(IBaseFilter* filter, ComPtr<IVXDumpDispatch> inner)
        : filter(filter), inner(std::move(inner)) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return filter->QueryInterface(iid, out);
    }
    STDMETHODIMP AppendData(const BYTE* data, LONG length) override {
        return inner->AppendData(data, length);
    }
    STDMETHODIMP SetErrorWindow(HWND window, LONG id) override {
        return inner->SetErrorWindow(window, id);
    }
    STDMETHODIMP CloseFile() override {
        Hang();
        return E_UNEXPECTED;
    }

private:
    ComPtr<IBaseFilter> filter;
    ComPtr<IVXDumpDispatch> inner;
};

// The real filter behind a front that hangs where asked; every other interface is the real one's.
class HangingFilter final : public Counted<IBaseFilter> {
public:
    HangingFilter(ComPtr<IBaseFilter> inner, std::wstring where)
        : inner(std::move(inner)), where(std::move(where)), pin(new HangingPin(this)) {}
    ~HangingFilter() override { pin->Release(); }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter ||
            iid == IID_IBaseFilter) {
            *out = static_cast<IBaseFilter*>(this);
            AddRef();
            return S_OK;
        }
        if (iid == IID_IVXDumpDispatch && where == L"close") {
            ComPtr<IVXDumpDispatch> real;
            HRESULT hr = inner.As(&real);
            *out = SUCCEEDED(hr) ? new HangingDispatch(this, std::move(real)) : nullptr;
            return hr;
        }
        return inner->QueryInterface(iid, out);
    }
    STDMETHODIMP GetClassID(CLSID* id) override { return inner->GetClassID(id); }
    STDMETHODIMP Stop() override {
        if (where == L"stop") {
            Hang();
        }
        return inner->Stop();
    }
    STDMETHODIMP Pause() override { return inner->Pause(); }
    STDMETHODIMP Run(REFERENCE_TIME start) override {
        if (where == L"run") {
            Hang();
        }
        return inner->Run(start);
    }
    STDMETHODIMP GetState(DWORD ms, FILTER_STATE* state) override {
        return inner->GetState(ms, state);
    }
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override {
        return inner->SetSyncSource(clock);
    }
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override {
        return inner->GetSyncSource(clock);
    }
    STDMETHODIMP EnumPins(IEnumPins** pins) override {
        if (where != L"connect") {
            return inner->EnumPins(pins);
        }
        auto handout = [this](IPin** item) {
            *item = pin;
            pin->AddRef();
            return S_OK;
        };
        return OneItemEnum<IEnumPins, IPin>::Create(IID_IEnumPins, this, handout, pins);
    }
    STDMETHODIMP FindPin(LPCWSTR id, IPin** found) override { return inner->FindPin(id, found); }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override {
        return inner->QueryFilterInfo(info);
    }
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
        return inner->JoinFilterGraph(graph, name);
    }
    STDMETHODIMP QueryVendorInfo(LPWSTR* info) override { return inner->QueryVendorInfo(info); }

private:
    ComPtr<IBaseFilter> inner;
    std::wstring where;
    HangingPin* pin;
};

class Factory final : public Counted<IClassFactory> {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (iid != IID_IUnknown && iid != IID_IClassFactory) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        *out = nullptr;
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        ComPtr<IBaseFilter> inner;
        HRESULT hr = module.Loaded() ? S_OK : module.Load(Setting(L"VXDUMP_HANGING_INNER"));
        if (SUCCEEDED(hr)) {
            hr = module.CreateFilter(&inner);
        }
        if (FAILED(hr)) {
            return hr;
        }
        auto* filter = new HangingFilter(inner, Setting(L"VXDUMP_HANG"));
        hr = filter->QueryInterface(iid, out);
        filter->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    static inline VXDumpModule module; // stays loaded with the process
};

} // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID id, REFIID iid, void** out) {
    if (id != CLSID_VXDump) {
        *out = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    auto* factory = new Factory;
    HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return S_FALSE;
}
