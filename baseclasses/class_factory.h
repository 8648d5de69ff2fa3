#pragma once
#include "baseclasses/setup_records.h"
#include "baseclasses/unknown.h"

// Creates one object of a class: `outer` is null unless aggregated, *result
// is S_OK on entry. Returns the object's CUnknown with a count of 0, or null
// with a failure stored; an object returned with a failure stored is deleted.
using LPFNNewCOMObject = CUnknown* (*)(LPUNKNOWN outer, HRESULT* result);
// Called with TRUE when the module is loaded and FALSE when it is unloaded.
using LPFNInitRoutine = void (*)(BOOL loading, const CLSID* clsid);

// One class the module serves. The module defines the table g_Templates with
// g_cTemplates entries; the factory, the module entry and the registration
// routine work from it.
struct CFactoryTemplate {
    LPCWSTR name;
    const CLSID* clsid;
    LPFNNewCOMObject createInstance;
    LPFNInitRoutine initRoutine;
    const AMOVIESETUP_FILTER* setupFilter; // null for a class that is no filter

    bool IsClassID(REFCLSID id) const { return *clsid == id; }
};

extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The class object of one template. Factories count as live objects, and
// LockServer holds the module loaded without one.
class CClassFactory : public CUnknown, public IClassFactory {
public:
    explicit CClassFactory(const CFactoryTemplate* factoryTemplate);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // E_NOINTERFACE for an aggregated object asked for anything but IUnknown; E_OUTOFMEMORY
    // when the creation function throws for want of memory.
    STDMETHODIMP CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL lock) override;

    static LONG LockCount();

private:
    const CFactoryTemplate* const factoryTemplate;
};

// Module entry: PROCESS_ATTACH records g_hInst and calls the init routines
// with TRUE, PROCESS_DETACH calls them with FALSE. The module's DllMain
// forwards to it. Returns TRUE.
BOOL WINAPI DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID reserved);

// A new factory for a class of g_Templates, with one reference.
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
// S_OK once no object built on CBaseObject lives and no server lock is held.
STDAPI DllCanUnloadNow();
// Defined by the module, usually through AMovieDllRegisterServer2.
STDAPI DllRegisterServer();
STDAPI DllUnregisterServer();
