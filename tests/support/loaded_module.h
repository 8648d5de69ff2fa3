#pragma once
// A COM server module loaded into the test program, with the exports COM calls, so that a test
// can do what COM does without going through the registry.
#include <windows.h>

#include <string>

// The Windows path of a file that lies beside the running program.
std::wstring FileBesideProgram(const wchar_t* name);

struct LoadedModule {
    HMODULE module = nullptr;
    HRESULT(STDAPICALLTYPE* getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(STDAPICALLTYPE* canUnloadNow)() = nullptr;
};

// Loads the module; every member is null when that fails. The caller frees `module`.
LoadedModule LoadModule(const std::wstring& path);
