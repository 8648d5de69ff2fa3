#pragma once
// The built VXDump.ax, loaded into the test program as COM loads it, and the names it registers.
#include "tests/support/loaded_module.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <unknwn.h>
#include <wrl/client.h>

#include <string>

inline constexpr wchar_t filterName[] = L"Tarvane Dump Dispatch Filter";
inline constexpr wchar_t pageName[] = L"Tarvane Dump Dispatch Filter Property";

// The module file of this build, in Windows form.
std::wstring ModulePath();

// A test with the module loaded for its whole run.
class ModuleTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new class factory from the module's DllGetClassObject; null after a failed check.
    Microsoft::WRL::ComPtr<IClassFactory> Factory(REFCLSID clsid);
    // A new object of the class, asked for IUnknown; null after a failed check.
    Microsoft::WRL::ComPtr<IUnknown> Create(REFCLSID clsid);

    LoadedModule loaded;
};
