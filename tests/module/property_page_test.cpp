// The open-mode page of the module, connected to a dump object of the module and driven through
// IPropertyPage the way a frame drives it: the runtime's frame never applies a page, so applying,
// the dirty flag and disconnecting are tested here. Needs a display (xvfb-run).
#include "include/vxdump.h"
#include "tests/module/module_under_test.h"
#include "tests/support/recording_page_site.h"

#include <ocidl.h>
#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace {

const int newButton = 1000;
const int appendButton = 1001;

class PageTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        parent = CreateWindowExW(0, L"STATIC", L"page parent", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                                 nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(parent) << "no window can be created: run under xvfb-run";
        dump = Create(CLSID_VXDump);
        ASSERT_TRUE(dump);
        ASSERT_EQ(dump.As(&control), S_OK);
        ComPtr<IClassFactory> factory = Factory(CLSID_VXDumpPropertyPage);
        ASSERT_TRUE(factory);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&page)), S_OK);
    }
    void TearDown() override {
        page.Reset();
        control.Reset();
        dump.Reset();
        if (parent) {
            DestroyWindow(parent);
        }
        // The page let go of the site and the object, and nothing of the module is left.
        EXPECT_EQ(site.references, 1u);
        if (loaded.canUnloadNow) {
            EXPECT_EQ(loaded.canUnloadNow(), S_OK);
        }
        ModuleTest::TearDown();
    }

    // What a frame does to show the page for the dump object.
    void Open() {
        ASSERT_EQ(page->SetPageSite(&site), S_OK);
        IUnknown* objects[] = {dump.Get()};
        ASSERT_EQ(page->SetObjects(1, objects), S_OK);
        ASSERT_EQ(page->Activate(parent, &where, FALSE), S_OK);
        ASSERT_TRUE(PageDialog());
    }
    // What a frame does when it closes.
    void Close() {
        EXPECT_EQ(page->Deactivate(), S_OK);
        EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
        EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
    }
    HWND PageDialog() const { return FindWindowExW(parent, nullptr, L"#32770", nullptr); }
    void Click(int button) { SendMessageW(GetDlgItem(PageDialog(), button), BM_CLICK, 0, 0); }
    bool Checked(int button) const {
        return IsDlgButtonChecked(PageDialog(), button) == BST_CHECKED;
    }
    LONG ObjectMode() const {
        LONG mode = 0;
        EXPECT_EQ(control->GetOpenMode(&mode), S_OK);
        return mode;
    }

    HWND parent = nullptr;
    ComPtr<IUnknown> dump;
    ComPtr<IVXDumpDispatch2> control;
    ComPtr<IPropertyPage> page;
    RecordingPageSite site;
    const RECT where = {0, 0, 240, 120};
};

TEST_F(PageTest, ChecksAppendForMode2AndNewForAnyOtherMode) {
    const struct {
        LONG mode;
        int checked;
        int unchecked;
    } cases[] = {{1, newButton, appendButton},
                 {2, appendButton, newButton},
                 {0, newButton, appendButton},
                 {7, newButton, appendButton}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        ASSERT_EQ(control->SetOpenMode(c.mode), S_OK);
        Open();
        EXPECT_TRUE(Checked(c.checked));
        EXPECT_FALSE(Checked(c.unchecked));
        EXPECT_EQ(page->IsPageDirty(), S_FALSE);
        Close();
        EXPECT_EQ(ObjectMode(), c.mode);
    }
    EXPECT_TRUE(site.statusChanges.empty());
}

TEST_F(PageTest, AppliesTheChoiceOfEachClick) {
    Open();
    Click(appendButton);
    EXPECT_TRUE(Checked(appendButton));
    EXPECT_FALSE(Checked(newButton));
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    EXPECT_EQ(site.statusChanges, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
    EXPECT_EQ(ObjectMode(), 1);
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(ObjectMode(), 2);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);

    // The button that is already checked still counts as a choice.
    Click(appendButton);
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    EXPECT_EQ(site.statusChanges.size(), 2u);
    Click(newButton);
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(ObjectMode(), 1);
    Close();
    EXPECT_EQ(ObjectMode(), 1);
}

TEST_F(PageTest, ClosingWithoutApplyingLeavesTheObjectAndTheNextPageAsTheyWere) {
    ASSERT_EQ(control->SetOpenMode(2), S_OK);
    Open();
    Click(newButton);
    Close();
    EXPECT_EQ(ObjectMode(), 2);

    // Opened again, the page shows the object's mode, not the dropped choice.
    Open();
    EXPECT_TRUE(Checked(appendButton));
    Close();
}

TEST_F(PageTest, AnApplyAfterDeactivationWritesTheChoiceMadeBefore) {
    Open();
    Click(appendButton);
    ASSERT_EQ(page->Deactivate(), S_OK);
    EXPECT_FALSE(PageDialog());
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(ObjectMode(), 2);
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
}

// Clicks the "Append" button of the page dialog as soon as the dialog has been set up, before
// the page is told that it is active.
struct EarlyClicker {
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
        const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
        if (code == HC_ACTION && call->message == WM_INITDIALOG &&
            GetDlgItem(call->hwnd, appendButton)) {
            SendMessageW(GetDlgItem(call->hwnd, appendButton), BM_CLICK, 0, 0);
            clicked = IsDlgButtonChecked(call->hwnd, appendButton) == BST_CHECKED;
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    static inline bool clicked = false;
};

TEST_F(PageTest, ClicksBeforeActivationAreNotChoices) {
    HHOOK hook =
        SetWindowsHookExW(WH_CALLWNDPROCRET, EarlyClicker::Hook, nullptr, GetCurrentThreadId());
    ASSERT_TRUE(hook);
    Open();
    UnhookWindowsHookEx(hook);
    ASSERT_TRUE(EarlyClicker::clicked);

    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_TRUE(site.statusChanges.empty());
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(ObjectMode(), 1);
    Close();
    EXPECT_EQ(ObjectMode(), 1);
}

TEST_F(PageTest, ObjectsChangeWhileTheDialogExistsAndAReconnectedPageWaitsForActivation) {
    Open();
    Click(appendButton);
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(page->Apply(), E_UNEXPECTED);
    EXPECT_EQ(ObjectMode(), 1);

    IUnknown* nothing[] = {nullptr};
    EXPECT_EQ(page->SetObjects(1, nothing), E_POINTER);
    IUnknown* objects[] = {dump.Get()};
    ASSERT_EQ(page->SetObjects(1, objects), S_OK);
    // A second object without a release in between would leak the first one's reference.
    EXPECT_EQ(page->SetObjects(1, objects), E_UNEXPECTED);
    // Connected again but not yet activated: commands reaching the dialog are no choice.
    Click(appendButton);
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(ObjectMode(), 1);

    ASSERT_EQ(page->Deactivate(), S_OK);
    ASSERT_EQ(page->Activate(parent, &where, FALSE), S_OK);
    Click(appendButton);
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(ObjectMode(), 2);
    Close();
}

TEST_F(PageTest, DisconnectingTwiceIsUnexpected) {
    IUnknown* objects[] = {dump.Get()};
    ASSERT_EQ(page->SetObjects(1, objects), S_OK);
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(page->SetObjects(0, nullptr), E_UNEXPECTED);
}

TEST_F(PageTest, AnObjectWithoutTheOpenModeInterfaceIsRefused) {
    ComPtr<IClassFactory> notADump = Factory(CLSID_VXDump);
    ASSERT_TRUE(notADump);
    ASSERT_EQ(page->SetPageSite(&site), S_OK);
    IUnknown* objects[] = {notADump.Get()};
    EXPECT_EQ(page->SetObjects(1, objects), E_NOINTERFACE);
    // Nothing is held, so there is nothing to show, apply or disconnect.
    EXPECT_EQ(page->Activate(parent, &where, FALSE), E_UNEXPECTED);
    EXPECT_EQ(page->Apply(), E_UNEXPECTED);
    EXPECT_EQ(page->SetObjects(0, nullptr), E_UNEXPECTED);
    EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
}

} // namespace
