// Registering and unregistering the test module with regsvr32, read back from
// the registry of the test prefix.
#include "tests/moduleserver/loaded_test_module.h"
#include "tests/moduleserver/test_ids.h"
#include "tests/support/com_scope.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <strmif.h>

#include <string>
#include <vector>

namespace {

const DWORD regsvr32TimeoutMs = 30000;

DWORD RunRegsvr32(const std::wstring& arguments) {
    std::wstring commandLine = L"regsvr32.exe " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << "regsvr32 did not start: " << GetLastError();
        return ~0u;
    }
    DWORD exitCode = ~0u;
    if (WaitForSingleObject(process.hProcess, regsvr32TimeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &exitCode);
    } else {
        ADD_FAILURE() << "regsvr32 did not finish";
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exitCode;
}

std::wstring GuidText(const GUID& guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

std::wstring ClassKey(const CLSID& clsid) {
    return L"CLSID\\" + GuidText(clsid);
}

// The filter mapper's entry for a filter of the legacy filter category.
std::wstring MapperKey(const CLSID& clsid) {
    return L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + GuidText(clsid);
}

bool KeyExists(const std::wstring& key) {
    HKEY opened = nullptr;
    LONG status = RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened);
    if (status == ERROR_SUCCESS) {
        RegCloseKey(opened);
    }
    return status == ERROR_SUCCESS;
}

std::vector<BYTE> Value(const std::wstring& key, LPCWSTR name, DWORD* type) {
    std::vector<BYTE> data(4096);
    DWORD size = static_cast<DWORD>(data.size());
    *type = REG_NONE;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, type,
                     data.data(), &size) != ERROR_SUCCESS) {
        return {};
    }
    data.resize(size);
    return data;
}

std::wstring StringValue(const std::wstring& key, LPCWSTR name = nullptr) {
    DWORD type = REG_NONE;
    std::vector<BYTE> data = Value(key, name, &type);
    if (type != REG_SZ || data.size() < sizeof(wchar_t)) {
        return L"(no string)";
    }
    return reinterpret_cast<const wchar_t*>(data.data());
}

DWORD DwordAt(const std::vector<BYTE>& data, size_t index) {
    DWORD value = 0;
    memcpy(&value, data.data() + index * 4, 4);
    return value;
}

TEST(Registration, Regsvr32RegistersBothClassesAndTheFilterAndUnregistersThem) {
    std::wstring module = TestModulePath();
    ASSERT_EQ(RunRegsvr32(L"/s \"" + module + L"\""), 0u);

    struct Class {
        const CLSID* clsid;
        LPCWSTR name;
    } classes[] = {{&CLSID_TestFilter, testFilterName}, {&CLSID_TestPage, testPageName}};
    for (const Class& c : classes) {
        SCOPED_TRACE(testing::Message() << GuidText(*c.clsid).c_str());
        EXPECT_EQ(StringValue(ClassKey(*c.clsid)), c.name);
        EXPECT_EQ(StringValue(ClassKey(*c.clsid) + L"\\InprocServer32"), module);
        EXPECT_EQ(StringValue(ClassKey(*c.clsid) + L"\\InprocServer32", L"ThreadingModel"),
                  L"Both");
    }

    // Only the class with filter data is known to the mapper: version 2 data,
    // merit "do not use", one pin.
    EXPECT_EQ(StringValue(MapperKey(CLSID_TestFilter), L"FriendlyName"), testFilterName);
    EXPECT_EQ(StringValue(MapperKey(CLSID_TestFilter), L"CLSID"), GuidText(CLSID_TestFilter));
    DWORD type = REG_NONE;
    std::vector<BYTE> filterData = Value(MapperKey(CLSID_TestFilter), L"FilterData", &type);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    ASSERT_GE(filterData.size(), 16u);
    EXPECT_EQ(DwordAt(filterData, 0), 2u);
    EXPECT_EQ(DwordAt(filterData, 1), static_cast<DWORD>(MERIT_DO_NOT_USE));
    EXPECT_EQ(DwordAt(filterData, 2), 1u);
    EXPECT_FALSE(KeyExists(MapperKey(CLSID_TestPage)));

    // COM finds the module through the keys just written.
    {
        ComScope com;
        ASSERT_EQ(com.Result(), S_OK);
        IUnknown* filter = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_TestFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&filter)),
                  S_OK);
        if (filter) {
            filter->Release();
        }
    }

    ASSERT_EQ(RunRegsvr32(L"/s /u \"" + module + L"\""), 0u);
    for (const Class& c : classes) {
        EXPECT_FALSE(KeyExists(ClassKey(*c.clsid)));
    }
    EXPECT_FALSE(KeyExists(MapperKey(CLSID_TestFilter)));

    // Nothing of the module is registered now; unregistering still succeeds.
    EXPECT_EQ(RunRegsvr32(L"/s /u \"" + module + L"\""), 0u);
}

} // namespace
