/*
 * Implements reference counting and interface lookup for COM objects that may be aggregated, and a
 * module-wide count of live objects. Interface calls go to the owner, which for a standalone
 * object leads back to the non-delegating methods here.
 */
#include "baseclasses/unknown.h"

namespace {
volatile LONG objectCount = 0;
}

CBaseObject::CBaseObject(LPCTSTR name) : name(name) { InterlockedIncrement(&objectCount); }

CBaseObject::~CBaseObject() { InterlockedDecrement(&objectCount); }

// Exchanging 0 for 0 reads the count atomically without changing it.
LONG CBaseObject::ObjectsActive() { return InterlockedCompareExchange(&objectCount, 0, 0); }

// A standalone object can be its own owner because INonDelegatingUnknown has the three methods of
// IUnknown in the same vtable order.
CUnknown::CUnknown(LPCTSTR name, LPUNKNOWN outer, HRESULT*)
    : CBaseObject(name),
      owner(outer ? outer : reinterpret_cast<LPUNKNOWN>(static_cast<INonDelegatingUnknown*>(this))) {
}

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown) {
        return GetInterface(reinterpret_cast<LPUNKNOWN>(static_cast<INonDelegatingUnknown*>(this)),
                            ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&refCount));
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
    LONG count = InterlockedDecrement(&refCount);
    if (count == 0) {
        // Guard against a re-entrant release from the destructor deleting twice.
        refCount = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count);
}

HRESULT GetInterface(LPUNKNOWN unknown, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = unknown;
    unknown->AddRef();
    return S_OK;
}
