/*
 * Adds or removes the DirectShow registration of each template that has a setupFilter.
 * UpdateFilterRegistrations enters COM, creates a FilterMapper and lets UpdateWith pass the
 * table's filters to it one by one. FilterMapper hides which system interface is in use,
 * IFilterMapper2 or the older IFilterMapper, and the two RegisterWith overloads write the same
 * setup record through either. Both remove an existing entry before writing the new one.
 */
#include "baseclasses/filter_registration.h"

#include "baseclasses/class_factory.h"

#include <dshow.h>

namespace {

// Removing an entry that does not exist is thereby a success, so a first registration and a
// repeated unregistration both go through.
HRESULT CountingNotFoundAsDone(HRESULT hr) {
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
}

HRESULT RegisterWith(IFilterMapper2* mapper, const AMOVIESETUP_FILTER& filter) {
    HRESULT hr = CountingNotFoundAsDone(mapper->UnregisterFilter(nullptr, nullptr, *filter.clsID));
    if (FAILED(hr)) {
        return hr;
    }
    REGFILTER2 data{};
    // Version 1 of REGFILTER2 describes pins by REGFILTERPINS records, the form that cPins and
    // rgPins below refer to.
    data.dwVersion = 1;
    data.dwMerit = filter.dwMerit;
    data.cPins = filter.nPins;
    data.rgPins = filter.lpPin;
    return CountingNotFoundAsDone(
        mapper->RegisterFilter(*filter.clsID, filter.strName, nullptr, nullptr, nullptr, &data));
}

// The old interface takes a filter in pieces: first the filter, then each pin, then the types of
// that pin, which name it by class id and pin name. Both loops test hr, so the first failure ends
// the whole sequence.
HRESULT RegisterWith(IFilterMapper* mapper, const AMOVIESETUP_FILTER& filter) {
    const CLSID& clsid = *filter.clsID;
    HRESULT hr = CountingNotFoundAsDone(mapper->UnregisterFilter(clsid));
    if (SUCCEEDED(hr)) {
        hr = mapper->RegisterFilter(clsid, filter.strName, filter.dwMerit);
    }
    for (UINT p = 0; SUCCEEDED(hr) && p < filter.nPins; ++p) {
        const AMOVIESETUP_PIN& pin = filter.lpPin[p];
        hr = mapper->RegisterPin(
            clsid, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
            pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : CLSID_NULL, pin.strConnectsToPin);
        for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t) {
            hr = mapper->RegisterPinType(clsid, pin.strName, *pin.lpMediaType[t].clsMajorType,
                                         *pin.lpMediaType[t].clsMinorType);
        }
    }
    // The result of this removal is dropped, so the caller gets the failure that caused it.
    if (FAILED(hr)) {
        // A half-written entry of the old mapper would still be listed as a filter.
        mapper->UnregisterFilter(clsid);
    }
    return hr;
}

// Whichever mapper the system has, released before COM is left.
class FilterMapper {
public:
    FilterMapper() {
        result = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFilterMapper2, reinterpret_cast<void**>(&mapper2));
        // Only the second attempt's result is kept when the first fails. At most one of the two
        // pointers is ever set, and with a failed Result neither is, so Result must be checked
        // before Register or Unregister.
        if (FAILED(result)) {
            result = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IFilterMapper, reinterpret_cast<void**>(&mapper));
        }
    }
    ~FilterMapper() {
        if (mapper2) {
            mapper2->Release();
        }
        if (mapper) {
            mapper->Release();
        }
    }
    FilterMapper(const FilterMapper&) = delete;
    FilterMapper& operator=(const FilterMapper&) = delete;

    HRESULT Result() const { return result; }

    HRESULT Register(const AMOVIESETUP_FILTER& filter) {
        return mapper2 ? RegisterWith(mapper2, filter) : RegisterWith(mapper, filter);
    }
    HRESULT Unregister(const CLSID& clsid) {
        return CountingNotFoundAsDone(mapper2 ? mapper2->UnregisterFilter(nullptr, nullptr, clsid)
                                              : mapper->UnregisterFilter(clsid));
    }

private:
    IFilterMapper2* mapper2 = nullptr;
    IFilterMapper* mapper = nullptr;
    HRESULT result;
};

// Stops at the first failure; filters handled before it keep their new state.
HRESULT UpdateWith(FilterMapper& mapper, bool doRegister) {
    for (int i = 0; i < g_cTemplates; ++i) {
        const AMOVIESETUP_FILTER* filter = g_Templates[i].setupFilter;
        if (!filter) {
            continue;
        }
        HRESULT hr = doRegister ? mapper.Register(*filter) : mapper.Unregister(*filter->clsID);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

} // namespace

HRESULT UpdateFilterRegistrations(bool doRegister) {
    bool anyFilter = false;
    for (int i = 0; i < g_cTemplates; ++i) {
        anyFilter = anyFilter || g_Templates[i].setupFilter;
    }
    // A module without filters needs no mapper, so it succeeds without touching COM.
    if (!anyFilter) {
        return S_OK;
    }
    // regsvr32 calls in from an apartment already; a test may call from none.
    // On a thread in the multithreaded apartment this fails and COM is usable as it is.
    HRESULT entered = CoInitialize(nullptr);
    HRESULT hr;
    {
        // The inner scope ends the mapper's life, and releases its interface, before
        // CoUninitialize below.
        FilterMapper mapper;
        hr = FAILED(mapper.Result()) ? mapper.Result() : UpdateWith(mapper, doRegister);
    }
    // S_FALSE, for a thread that had already entered COM, counts as success too and needs its
    // matching CoUninitialize; a failed CoInitialize must not be balanced.
    if (SUCCEEDED(entered)) {
        CoUninitialize();
    }
    return hr;
}
