/*
 * Serves COM objects from the g_Templates table. DllGetClassObject finds the entry with the
 * requested class id and hands out a factory for it, whose CreateInstance then runs that entry's
 * creation function. Both hold a temporary reference around the query, so after a success only the
 * caller's reference remains. serverLocks is shared by all factories and, together with the count
 * of live objects, decides the answer of DllCanUnloadNow.
 */
#include "baseclasses/class_factory.h"

#include "baseclasses/com_boundary.h"

#include <new>

namespace {
volatile LONG serverLocks = 0;
}

CClassFactory::CClassFactory(const CFactoryTemplate* factoryTemplate)
    : CUnknown(nullptr, nullptr), factoryTemplate(factoryTemplate) {}

STDMETHODIMP CClassFactory::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    if (riid == IID_IClassFactory) {
        return GetInterface(static_cast<IClassFactory*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // An aggregated object hands out its inner unknown only.
    if (outer && riid != IID_IUnknown) {
        return E_NOINTERFACE;
    }
    HRESULT hr = S_OK;
    CUnknown* object = nullptr;
    try {
        object = factoryTemplate->createInstance(outer, &hr);
    } catch (...) {
        // An object whose construction threw is gone already.
        return CaughtExceptionResult();
    }
    if (!object) {
        // A null object with hr still S_OK becomes E_OUTOFMEMORY, so the caller never gets success
        // without an object.
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    // No reference has been taken on the object yet, so it is destroyed with delete and not
    // through a release.
    if (FAILED(hr)) {
        delete object;
        return hr;
    }
    // The reference held across the query makes a failed query destroy the object.
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL lock) {
    if (lock) {
        InterlockedIncrement(&serverLocks);
    } else {
        InterlockedDecrement(&serverLocks);
    }
    return S_OK;
}

LONG CClassFactory::LockCount() {
    // Exchanging 0 for 0 leaves the counter as it is and returns its value as an atomic read.
    return InterlockedCompareExchange(&serverLocks, 0, 0);
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
        return E_NOINTERFACE;
    }
    for (int i = 0; i < g_cTemplates; ++i) {
        if (!g_Templates[i].IsClassID(rclsid)) {
            continue;
        }
        auto* factory = new (std::nothrow) CClassFactory(&g_Templates[i]);
        if (!factory) {
            return E_OUTOFMEMORY;
        }
        factory->NonDelegatingAddRef();
        HRESULT hr = factory->NonDelegatingQueryInterface(riid, ppv);
        // After a failed query this drops the only reference, and the factory goes away with it.
        factory->NonDelegatingRelease();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
    return CClassFactory::LockCount() == 0 && CBaseObject::ObjectsActive() == 0 ? S_OK : S_FALSE;
}
