// The dump object's page in the runtime's property frame, opened the way a host opens it: the
// pages that the object lists, shown by OleCreatePropertyFrame, while a watcher thread reads
// the page, clicks it and closes the frame. Needs a display (xvfb-run).
#include "include/vxdump.h"
#include "tests/module/module_under_test.h"
#include "tests/support/property_sheet_watcher.h"

#include <ocidl.h>
#include <olectl.h>
#include <wrl/client.h>

#include <cstdlib>
#include <string>

using Microsoft::WRL::ComPtr;

namespace {

const wchar_t frameCaption[] = L"VXDump";
const int newButton = 1000;
const int appendButton = 1001;
const DWORD watcherTimeoutMs = 45000;

// How long the watcher leaves the frame as it opened before it acts: 0, unless
// VXDUMP_FRAME_HOLD_MS asks for time to look at it (docs/make-proppage-screenshot takes its
// picture then).
DWORD HoldMs() {
    wchar_t value[16] = {};
    DWORD length = GetEnvironmentVariableW(L"VXDUMP_FRAME_HOLD_MS", value, 16);
    return length > 0 && length < 16 ? static_cast<DWORD>(_wtoi(value)) : 0;
}

// What the watcher saw of the open frame.
struct FrameView {
    std::wstring tabText;
    bool newChecked = true;
    bool appendChecked = false;
    bool clicked = false;
    bool newCheckedAfterClick = false;
};

TEST_F(ModuleTest, PageOpensInThePropertyFrameAndLetsGoOfTheObject) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    {
        // The frame creates the page through COM, which finds a class object registered in the
        // process before it looks at the registry.
        ComPtr<IClassFactory> pageFactory = Factory(CLSID_VXDumpPropertyPage);
        ASSERT_TRUE(pageFactory);
        DWORD cookie = 0;
        ASSERT_EQ(CoRegisterClassObject(CLSID_VXDumpPropertyPage, pageFactory.Get(),
                                        CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);

        ComPtr<IUnknown> dump = Create(CLSID_VXDump);
        ASSERT_TRUE(dump);
        ComPtr<IVXDumpDispatch2> control;
        ASSERT_EQ(dump.As(&control), S_OK);
        ASSERT_EQ(control->SetOpenMode(2), S_OK);
        ComPtr<ISpecifyPropertyPages> specify;
        ASSERT_EQ(dump.As(&specify), S_OK);
        CAUUID pages{};
        ASSERT_EQ(specify->GetPages(&pages), S_OK);

        FrameView seen;
        PropertySheetWatcher watcher(frameCaption, newButton, [&seen](HWND sheet, HWND page) {
            Sleep(HoldMs());
            seen.tabText = SheetTabText(sheet);
            seen.newChecked = IsDlgButtonChecked(page, newButton) == BST_CHECKED;
            seen.appendChecked = IsDlgButtonChecked(page, appendButton) == BST_CHECKED;
            seen.clicked = ClickButton(GetDlgItem(page, newButton));
            seen.newCheckedAfterClick = IsDlgButtonChecked(page, newButton) == BST_CHECKED;
        });
        IUnknown* objects[] = {dump.Get()};
        EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, frameCaption, 1, objects, pages.cElems,
                                         pages.pElems, 0, 0, nullptr),
                  S_OK);
        CoTaskMemFree(pages.pElems);
        EXPECT_TRUE(watcher.Wait(watcherTimeoutMs));

        EXPECT_TRUE(watcher.SheetFound()) << "no frame appeared: run under xvfb-run";
        EXPECT_TRUE(watcher.PageFound());
        EXPECT_EQ(seen.tabText, L"VXDump");
        EXPECT_TRUE(seen.appendChecked);
        EXPECT_FALSE(seen.newChecked);
        EXPECT_TRUE(seen.clicked);
        EXPECT_TRUE(seen.newCheckedAfterClick);
        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    }
    // The frame's page is gone, and with it its hold on the dump object.
    EXPECT_EQ(loaded.canUnloadNow(), S_OK);
    CoUninitialize();
}

} // namespace
