// The test module's page shown by the runtime's property frame, closed by a
// watcher thread that clicks OK.
#include "tests/moduleserver/loaded_test_module.h"
#include "tests/moduleserver/test_ids.h"
#include "tests/moduleserver/test_resource_ids.h"

#include <gtest/gtest.h>
#include <commctrl.h>
#include <ocidl.h>
#include <olectl.h>

#include <string>

namespace {

const wchar_t frameCaption[] = L"Frame Test";
const DWORD watcherTimeoutMs = 20000;

// What the watcher saw of the open sheet.
struct SheetView {
    bool sheetFound = false;
    HWND pageDialog = nullptr;
    SIZE pageSize{};
    std::wstring tabText;
};

std::wstring ClassName(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// The visible top-level dialog of this process whose title names the caption:
// Wine titles the sheet "Properties for <caption>", Windows "<caption> Properties".
BOOL CALLBACK FindSheet(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t title[128] = {};
    GetWindowTextW(window, title, 128);
    if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
        ClassName(window) == L"#32770" &&
        std::wstring(title).find(frameCaption) != std::wstring::npos) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK ReadSheet(HWND window, LPARAM view) {
    auto* seen = reinterpret_cast<SheetView*>(view);
    if (GetDlgCtrlID(window) == IDC_TEST_OPTION && ClassName(window) == L"Button") {
        seen->pageDialog = GetParent(window);
    }
    if (ClassName(window) == WC_TABCONTROLW) {
        wchar_t text[64] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = 64;
        if (SendMessageW(window, TCM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) {
            seen->tabText = text;
        }
    }
    return TRUE;
}

// Waits for the sheet and the page's dialog in it, reads them, then clicks OK
// until the sheet is gone: a click that arrives while the sheet is still
// setting itself up can be lost.
DWORD WINAPI WatchSheet(void* view) {
    auto* seen = static_cast<SheetView*>(view);
    HWND sheet = nullptr;
    DWORD waited = 0;
    for (; !seen->pageDialog && waited < watcherTimeoutMs; waited += 50) {
        Sleep(50);
        if (!sheet) {
            EnumWindows(FindSheet, reinterpret_cast<LPARAM>(&sheet));
        }
        if (sheet) {
            EnumChildWindows(sheet, ReadSheet, reinterpret_cast<LPARAM>(view));
        }
    }
    seen->sheetFound = sheet != nullptr;
    if (seen->pageDialog) {
        RECT client{};
        GetClientRect(seen->pageDialog, &client);
        seen->pageSize = {client.right, client.bottom};
    }
    for (; sheet && IsWindow(sheet) && waited < watcherTimeoutMs; waited += 250) {
        PostMessageW(GetDlgItem(sheet, IDOK), BM_CLICK, 0, 0);
        Sleep(250);
    }
    return 0;
}

TEST(PropertyFrame, ShowsTheModulesPageAndLetsGoOfItWhenClosed) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    LoadedTestModule loaded = LoadTestModule();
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

    SheetView seen;
    HANDLE watcher = CreateThread(nullptr, 0, WatchSheet, &seen, 0, nullptr);
    ASSERT_TRUE(watcher);
    CLSID pages[] = {CLSID_TestPage};
    EXPECT_EQ(
        OleCreatePropertyFrame(nullptr, 0, 0, frameCaption, 1, &filter, 1, pages, 0, 0, nullptr),
        S_OK);
    EXPECT_EQ(WaitForSingleObject(watcher, watcherTimeoutMs + 5000), WAIT_OBJECT_0);
    CloseHandle(watcher);

    EXPECT_TRUE(seen.sheetFound) << "no sheet appeared: run under xvfb-run";
    EXPECT_TRUE(seen.pageDialog);
    EXPECT_EQ(seen.tabText, info.pszTitle);
    // The frame sizes the page area from the reported size through its own
    // dialog units, which may round it up but never leaves it smaller.
    EXPECT_GE(seen.pageSize.cx, info.size.cx);
    EXPECT_GE(seen.pageSize.cy, info.size.cy);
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
