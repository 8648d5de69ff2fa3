// Registering and unregistering the test module with regsvr32, read back from
// the registry of the test prefix.
#include "tests/moduleserver/test_ids.h"
#include "tools/common/com_scope.h"
#include "tests/support/loaded_module.h"
#include "tests/support/registration.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <strmif.h>

#include <string>
#include <vector>

namespace {

TEST(Registration, Regsvr32RegistersBothClassesAndTheFilterAndUnregistersThem) {
    std::wstring module = FileBesideProgram(testModuleFile);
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
    std::vector<BYTE> filterData = RegistryValue(MapperKey(CLSID_TestFilter), L"FilterData", &type);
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
