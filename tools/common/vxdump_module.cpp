/*
 * Calls the COM exports of a module by hand: Load fetches the entry points, CreateFilter goes
 * through the class factory, and the destructor asks before it frees the library. Load has to
 * succeed before CreateFilter can. The two free functions need no VXDumpModule; the path one of
 * them builds can be passed to Load.
 */
#include "tools/common/vxdump_module.h"

#include "include/vxdump.h"

#include <wrl/client.h>

namespace {

// A missing export comes back as null, so the caller has to test the result.
template <class Function> Function FindExport(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

VXDumpModule::~VXDumpModule() {
    // An object still alive runs code of the module; without the module's word it stays loaded
    // until the process ends.
    if (module && canUnloadNow && canUnloadNow() == S_OK) {
        FreeLibrary(module);
    }
}

HRESULT VXDumpModule::Load(const std::wstring& path) {
    if (module) {
        return E_UNEXPECTED;
    }
    HMODULE loaded = LoadLibraryW(path.c_str());
    if (!loaded) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    auto classObject = FindExport<GetClassObjectFunction>(loaded, "DllGetClassObject");
    if (!classObject) {
        FreeLibrary(loaded);
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    }
    // The members are set only after the required export is found, so a failed Load leaves the
    // object empty and it can be tried again.
    module = loaded;
    getClassObject = classObject;
    canUnloadNow = FindExport<CanUnloadNowFunction>(loaded, "DllCanUnloadNow");
    return S_OK;
}

HRESULT VXDumpModule::CreateFilter(IBaseFilter** filter) const {
    if (!filter) {
        return E_POINTER;
    }
    *filter = nullptr;
    if (!getClassObject) {
        return E_UNEXPECTED;
    }
    Microsoft::WRL::ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject(CLSID_VXDump, IID_PPV_ARGS(&factory));
    if (FAILED(hr)) {
        return hr;
    }
    return factory->CreateInstance(nullptr, IID_PPV_ARGS(filter));
}

HRESULT CreateRegisteredVXDump(IBaseFilter** filter) {
    return CoCreateInstance(CLSID_VXDump, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(filter));
}

std::wstring ModuleBesideProgram() {
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, program.data(), DWORD(program.size()));
        // A path that does not fit is cut and reported with the full buffer size, so only a
        // smaller length proves it whole. The buffer grows from 260 to 520, then 1040 characters.
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);
    }
    // The + 1 keeps the backslash: C:\t\a.exe gives C:\t\VXDump.ax.
    return program.substr(0, program.find_last_of(L'\\') + 1) + L"VXDump.ax";
}
