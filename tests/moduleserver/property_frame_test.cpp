// The test module's page shown by the runtime's property frame, closed by a
// watcher thread that clicks OK.
#include "tests/moduleserver/test_ids.h"
#include "tests/moduleserver/test_resource_ids.h"
#include "tests/support/loaded_module.h"
#include "tests/support/property_sheet_watcher.h"

#include <gtest/gtest.h>
#include <ocidl.h>
#include <olectl.h>

#include <string>

namespace {

const wchar_t frameCaption[] = L"Frame Test";
const DWORD watcherTimeoutMs = 45000;

TEST(PropertyFrame, ShowsTheModulesPageAndLetsGoOfItWhenClosed) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    LoadedModule loaded = LoadModule(FileBesideProgram(testModuleFile));
    ASSERT_TRUE(loaded.getClassObject && loaded.canUnloadNow);
    auto getClassObject = loaded.getClassObject;

    // The frame creates the page through COM, which finds the class object
    // registered here before looking at the registry.
    IClassFactory* pageFactory = nullptr;
    IClassFactory* filterFactory = nullptr;
    ASSERT_EQ(
        getClassObject(CLSID_TestPage, IID_IClassFactory, reinterpret_cast<void**>(&pageFactory)),
        S_OK);
    ASSERT_EQ(getClassObject(CLSID_TestFilter, IID_IClassFactory,
                             reinterpret_cast<void**>(&filterFactory)),
              S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestPage, pageFactory, CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    IUnknown* filter = nullptr;
    ASSERT_EQ(
        filterFactory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&filter)),
        S_OK);

    IPropertyPage* probe = nullptr;
    ASSERT_EQ(
        pageFactory->CreateInstance(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&probe)),
        S_OK);
    PROPPAGEINFO info{};
    ASSERT_EQ(probe->GetPageInfo(&info), S_OK);
    probe->Release();

    std::wstring tabText;
    SIZE pageSize{};
    PropertySheetWatcher watcher(frameCaption, IDC_TEST_OPTION, [&](HWND sheet, HWND page) {
        tabText = SheetTabText(sheet);
        RECT client{};
        GetClientRect(page, &client);
        pageSize = {client.right, client.bottom};
    });
    CLSID pages[] = {CLSID_TestPage};
    EXPECT_EQ(
        OleCreatePropertyFrame(nullptr, 0, 0, frameCaption, 1, &filter, 1, pages, 0, 0, nullptr),
        S_OK);
    EXPECT_TRUE(watcher.Wait(watcherTimeoutMs));

    EXPECT_TRUE(watcher.SheetFound()) << "no sheet appeared: run under xvfb-run";
    EXPECT_TRUE(watcher.PageFound());
    EXPECT_EQ(tabText, info.pszTitle);
    // The frame sizes the page area from the reported size through its own
    // dialog units, which may round it up but never leaves it smaller.
    EXPECT_GE(pageSize.cx, info.size.cx);
    EXPECT_GE(pageSize.cy, info.size.cy);
    CoTaskMemFree(info.pszTitle);

    // The page is gone and has released the filter it was connected to.
    filter->Release();
    CoRevokeClassObject(cookie);
    pageFactory->Release();
    filterFactory->Release();
    EXPECT_EQ(loaded.canUnloadNow(), S_OK);
    CoUninitialize();
}

} // namespace
