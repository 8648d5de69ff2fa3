// The module's own exports; the class objects and the unload check come from
// the base classes, working from the template table.
#include "baseclasses/class_factory.h"
#include "baseclasses/register_server.h"
#include "module/type_library.h"

// The classes and the filter first, with their own results and stop rules; the type library
// after them, and its failure is returned only when they succeeded.
STDAPI DllRegisterServer() {
    HRESULT hr = AMovieDllRegisterServer2(TRUE);
    if (FAILED(hr)) {
        return hr;
    }
    HRESULT typeLibrary = RegisterModuleTypeLibrary();
    return FAILED(typeLibrary) ? typeLibrary : hr;
}

STDAPI DllUnregisterServer() {
    HRESULT hr = AMovieDllRegisterServer2(FALSE);
    if (FAILED(hr)) {
        return hr;
    }
    HRESULT typeLibrary = UnregisterModuleTypeLibrary();
    return FAILED(typeLibrary) ? typeLibrary : hr;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return DllEntryPoint(instance, reason, reserved);
}
