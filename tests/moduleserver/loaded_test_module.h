#pragma once
#include <windows.h>

#include <string>

// The Windows path of the test module, which lies beside the running program.
std::wstring TestModulePath();

// The test module loaded into the test program, with the exports COM calls.
struct LoadedTestModule {
    HMODULE module = nullptr;
    HRESULT(STDAPICALLTYPE* getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(STDAPICALLTYPE* canUnloadNow)() = nullptr;
};

// Loads the module; every member is null when that fails.
LoadedTestModule LoadTestModule();
