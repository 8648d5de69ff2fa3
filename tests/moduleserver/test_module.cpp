// A module of two classes served by the base classes: a filter-like object
// with registration data and the test page.
#include "baseclasses/class_factory.h"
#include "baseclasses/register_server.h"
#include "tests/moduleserver/test_ids.h"
#include "tests/moduleserver/test_page.h"

#include <new>

namespace {

// Passing outer to CUnknown lets the object be aggregated, and the base keeps the reference count.
class TestFilter : public CUnknown, public IPersist {
public:
    explicit TestFilter(LPUNKNOWN outer) : CUnknown(nullptr, outer) {}
    // *result is written only when the allocation fails; on success it keeps the caller's value.
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* result) {
        auto* filter = new (std::nothrow) TestFilter(outer);
        if (!filter) {
            *result = E_OUTOFMEMORY;
        }
        return filter;
    }

    // Sends the IPersist side's IUnknown calls to the owner, which is the outer object when there
    // is one.
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // IPersist is the one interface added here; other ids, IUnknown among them, go to the base
        // class.
        if (riid == IID_IPersist) {
            return GetInterface(static_cast<IPersist*>(this), ppv);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetClassID(CLSID* clsid) override {
        *clsid = CLSID_TestFilter;
        return S_OK;
    }
};

void RecordLoad(BOOL loading, const CLSID*) {
    SetEnvironmentVariableW(testModuleLoadedVariable, loading ? L"1" : L"0");
}

const AMOVIESETUP_MEDIATYPE anyType = {&GUID_NULL, &GUID_NULL};
const AMOVIESETUP_PIN inputPin = {
    const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, L"Output", 1, &anyType};
const AMOVIESETUP_FILTER filterSetup = {&CLSID_TestFilter, testFilterName, MERIT_DO_NOT_USE, 1,
                                        &inputPin};

} // namespace

// The base classes find this table and its count by name, so neither can move into the unnamed
// namespace. The page has no setup data and therefore gets no filter mapper entry.
CFactoryTemplate g_Templates[] = {
    {testFilterName, &CLSID_TestFilter, TestFilter::CreateInstance, RecordLoad, &filterSetup},
    {testPageName, &CLSID_TestPage, TestPage::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}

STDAPI DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}

// DllEntryPoint runs the init routines in the table, here RecordLoad.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return DllEntryPoint(instance, reason, reserved);
}
