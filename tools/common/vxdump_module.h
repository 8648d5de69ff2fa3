#pragma once
// Creating VXDump filters the way a host does: from the module file loaded by path, with no
// registration needed, or through COM from the registry by class id.
#include <windows.h>
#include <dshow.h>

#include <string>

// VXDump.ax loaded into the process. The module stays loaded while any object it made lives:
// the destructor unloads it only when the module itself says it can be unloaded.
class VXDumpModule {
public:
    VXDumpModule() = default;
    ~VXDumpModule();
    VXDumpModule(const VXDumpModule&) = delete;
    VXDumpModule& operator=(const VXDumpModule&) = delete;

    // Loads the module file and finds its class object export. Returns the loader's Win32 error
    // as an HRESULT when the file cannot be loaded, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND) when
    // it exports no DllGetClassObject, E_UNEXPECTED when a module is already loaded.
    HRESULT Load(const std::wstring& path);
    bool Loaded() const { return module != nullptr; }

    // A new VXDump filter from the module's class factory (E_UNEXPECTED before Load).
    HRESULT CreateFilter(IBaseFilter** filter) const;

private:
    using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();

    HMODULE module = nullptr;
    GetClassObjectFunction getClassObject = nullptr;
    CanUnloadNowFunction canUnloadNow = nullptr;
};

// A new VXDump filter created by COM from the registered module (the calling thread must have
// initialised COM).
HRESULT CreateRegisteredVXDump(IBaseFilter** filter);

// The Windows path of VXDump.ax in the running program's own folder.
std::wstring ModuleBesideProgram();
