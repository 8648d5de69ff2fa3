/*
 * Registers and unregisters the type library embedded in this module. Both entry points go through
 * WithModuleTypeLibrary, which finds the module's own path, loads the library from it and hands
 * both to the action; a failure on the way is returned and the action does not run.
 */
#include "module/type_library.h"

#include "baseclasses/module_instance.h"

#include <oleauto.h>
#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace {

// Calls use(library, modulePath) with the library that this module's resource holds.
template <class Use> HRESULT WithModuleTypeLibrary(Use use) {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(g_hInst, path, MAX_PATH);
    // A length of MAX_PATH means the path was cut off, and a truncated path must not be loaded or
    // registered.
    if (length == 0 || length >= MAX_PATH) {
        DWORD error = GetLastError();
        return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    ComPtr<ITypeLib> library;
    // REGKIND_NONE loads without registering, so that unregistering does not first write the keys
    // it is to remove.
    HRESULT hr = LoadTypeLibEx(path, REGKIND_NONE, &library);
    return FAILED(hr) ? hr : use(library.Get(), path);
}

HRESULT Unregister(ITypeLib* library) {
    TLIBATTR* attributes = nullptr;
    HRESULT hr = library->GetLibAttr(&attributes);
    if (FAILED(hr)) {
        return hr;
    }
    // Nothing to remove is no failure, as for the class keys.
    BSTR registeredPath = nullptr;
    // hr is still S_OK here, so a library that the registry does not know gives success.
    if (SUCCEEDED(QueryPathOfRegTypeLib(attributes->guid, attributes->wMajorVerNum,
                                        attributes->wMinorVerNum, attributes->lcid,
                                        &registeredPath))) {
        SysFreeString(registeredPath);
        hr = UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                               attributes->lcid, attributes->syskind);
    }
    library->ReleaseTLibAttr(attributes);
    return hr;
}

} // namespace

HRESULT RegisterModuleTypeLibrary() {
    return WithModuleTypeLibrary(
        [](ITypeLib* library, wchar_t* path) { return RegisterTypeLib(library, path, nullptr); });
}

HRESULT UnregisterModuleTypeLibrary() {
    return WithModuleTypeLibrary([](ITypeLib* library, wchar_t*) { return Unregister(library); });
}
