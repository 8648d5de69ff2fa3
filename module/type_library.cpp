#include "module/type_library.h"

#include "baseclasses/module_instance.h"

#include <oleauto.h>
#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace {

// The library as the resource of this module holds it, and the module path it is loaded from.
HRESULT LoadModuleTypeLibrary(ComPtr<ITypeLib>& library, wchar_t (&path)[MAX_PATH]) {
    DWORD length = GetModuleFileNameW(g_hInst, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        DWORD error = GetLastError();
        return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    return LoadTypeLibEx(path, REGKIND_NONE, &library);
}

} // namespace

HRESULT RegisterModuleTypeLibrary() {
    ComPtr<ITypeLib> library;
    wchar_t path[MAX_PATH];
    HRESULT hr = LoadModuleTypeLibrary(library, path);
    if (FAILED(hr)) {
        return hr;
    }
    return RegisterTypeLib(library.Get(), path, nullptr);
}

HRESULT UnregisterModuleTypeLibrary() {
    ComPtr<ITypeLib> library;
    wchar_t path[MAX_PATH];
    HRESULT hr = LoadModuleTypeLibrary(library, path);
    if (FAILED(hr)) {
        return hr;
    }
    TLIBATTR* attributes = nullptr;
    hr = library->GetLibAttr(&attributes);
    if (FAILED(hr)) {
        return hr;
    }
    // Nothing to remove is no failure, as for the class keys.
    BSTR registeredPath = nullptr;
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
