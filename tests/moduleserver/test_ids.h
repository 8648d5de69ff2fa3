#pragma once
#include <windows.h>

// The classes of the test module and the names they register.
// {D2441C93-84E4-45F8-9572-2C215746C6DB}
inline constexpr CLSID CLSID_TestFilter = {
    0xd2441c93, 0x84e4, 0x45f8, {0x95, 0x72, 0x2c, 0x21, 0x57, 0x46, 0xc6, 0xdb}};
// {3117A7FB-CE3E-437B-970F-717B56518E08}
inline constexpr CLSID CLSID_TestPage = {
    0x3117a7fb, 0xce3e, 0x437b, {0x97, 0x0f, 0x71, 0x7b, 0x56, 0x51, 0x8e, 0x08}};
inline constexpr wchar_t testFilterName[] = L"Module Server Test Filter";
inline constexpr wchar_t testPageName[] = L"Module Server Test Page";

// The test module lies beside the test program.
inline constexpr wchar_t testModuleFile[] = L"moduleserver_test.ax";
// Set by the module's init routine: "1" after load, "0" after unload.
inline constexpr wchar_t testModuleLoadedVariable[] = L"MODULESERVER_TEST_LOADED";
