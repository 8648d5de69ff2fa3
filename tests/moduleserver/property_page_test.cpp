// The page base class driven directly, the way a frame drives it, with the
// page and its dialog built into this program.
#include "baseclasses/module_instance.h"
#include "tests/moduleserver/test_page.h"
#include "tests/moduleserver/test_resource_ids.h"
#include "tests/support/recording_page_site.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// The object a page is connected to, counting its references.
class CountedObject : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Counts without ever deleting, because the object is a member of the fixture and must outlive
    // its last reference for the tests to read the count.
    STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
    STDMETHODIMP_(ULONG) Release() override { return --references; }

    // The initial 1 stands for the fixture's own reference. A connected page raises it to 2, and a
    // page that let go properly leaves 1.
    ULONG references = 1;
};

INT_PTR CALLBACK IgnoreMessages(HWND, UINT, WPARAM, LPARAM) {
    // FALSE leaves each message to the dialog manager, so the dialog gets its size from the
    // template alone.
    return FALSE;
}

class PropertyPage : public testing::Test {
protected:
    void SetUp() override {
        // Page and dialog templates are linked into this program, so the instance used to find
        // resources is the program itself. It must be set before a page is used.
        g_hInst = GetModuleHandleW(nullptr);
        parent = CreateWindowExW(0, L"STATIC", L"page parent", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                                 nullptr, nullptr, g_hInst, nullptr);
        ASSERT_TRUE(parent) << "no window can be created: run under xvfb-run";
        page = new TestPage(nullptr, IDD_TEST_PAGE);
        // The fixture holds the page by this one reference, on the page's own count; TearDown or
        // the test gives it back.
        page->NonDelegatingAddRef();
    }
    void TearDown() override {
        // Tests that drop the last reference themselves set the pointer to null, which prevents a
        // second release here.
        if (page) {
            page->NonDelegatingRelease();
        }
        DestroyWindow(parent);
    }
    // Gives the page its site and then its object, the state that Activate requires. A failed
    // assertion in here ends only this helper and not the calling test.
    void Connect() {
        ASSERT_EQ(page->SetPageSite(&site), S_OK);
        IUnknown* objects[] = {&object};
        ASSERT_EQ(page->SetObjects(1, objects), S_OK);
    }
    HWND Option() const { return GetDlgItem(page->PageDialog(), IDC_TEST_OPTION); }

    HWND parent = nullptr;
    TestPage* page = nullptr;
    RecordingPageSite site;
    CountedObject object;
    // Left, top, right and bottom in the parent's client coordinates: an area 200 wide and 100
    // high.
    const RECT where = {10, 20, 210, 120};
};

TEST_F(PropertyPage, RunsTheHooksInTheFramesOrderAndKeepsTheDirtyFlag) {
    Connect();
    EXPECT_EQ(site.references, 2u);
    EXPECT_EQ(object.references, 2u);

    ASSERT_EQ(page->Activate(parent, &where, FALSE), S_OK);
    HWND dialog = page->PageDialog();
    ASSERT_TRUE(IsWindow(dialog));
    EXPECT_EQ(GetParent(dialog), parent);
    // The style bit is read because the parent is never shown: IsWindowVisible also looks at the
    // parents and would report FALSE.
    EXPECT_TRUE(GetWindowLongW(dialog, GWL_STYLE) & WS_VISIBLE);
    RECT placed{};
    GetWindowRect(dialog, &placed);
    // GetWindowRect answers in screen coordinates. Mapping the rectangle as two points, its
    // corners, brings it into the parent's client area, where it can be compared with the
    // requested one.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&placed), 2);
    EXPECT_EQ(placed.left, where.left);
    EXPECT_EQ(placed.top, where.top);
    EXPECT_EQ(placed.right, where.right);
    EXPECT_EQ(placed.bottom, where.bottom);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);

    // SendMessage returns after the click has been handled, so the dirty flag can be checked at
    // once without a message loop.
    SendMessageW(Option(), BM_CLICK, 0, 0);
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    EXPECT_EQ(site.statusChanges, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});

    // A failed apply leaves the page dirty; a successful one clears it.
    page->applyResult = E_FAIL;
    EXPECT_EQ(page->Apply(), E_FAIL);
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    page->applyResult = S_OK;
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    // Applying a clean page succeeds without running the hook: three calls to Apply leave just two
    // "OnApplyChanges" entries in the list below.
    EXPECT_EQ(page->Apply(), S_OK);

    // Taking down reverses the setup: the dialog goes first, then the objects, then the site.
    ASSERT_EQ(page->Deactivate(), S_OK);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(page->PageDialog(), nullptr);
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(page->SetPageSite(nullptr), S_OK);

    // The order shows what a hook can rely on: OnActivate runs after WM_INITDIALOG but before the
    // dialog is visible, and OnDeactivate while the dialog still exists.
    EXPECT_EQ(page->calls,
              (Calls{"OnConnect", "WM_INITDIALOG", "OnActivate hidden", "clicked", "OnApplyChanges",
                     "OnApplyChanges", "OnDeactivate with dialog", "WM_DESTROY", "OnDisconnect"}));
    EXPECT_EQ(site.references, 1u);
    EXPECT_EQ(object.references, 1u);
}

TEST_F(PropertyPage, RefusesCallsOutOfOrder) {
    // With neither site nor object set, the calls that depend on them are refused, and so is
    // clearing a site that was never set.
    EXPECT_EQ(page->Activate(parent, &where, FALSE), E_UNEXPECTED);
    EXPECT_EQ(page->Apply(), E_UNEXPECTED);
    EXPECT_EQ(page->Deactivate(), E_UNEXPECTED);
    EXPECT_EQ(page->Show(SW_SHOW), E_UNEXPECTED);
    EXPECT_EQ(page->Move(&where), E_UNEXPECTED);
    EXPECT_EQ(page->SetPageSite(nullptr), E_UNEXPECTED);
    EXPECT_EQ(page->SetObjects(1, nullptr), E_POINTER);
    IUnknown* nothing[] = {nullptr};
    EXPECT_EQ(page->SetObjects(1, nothing), E_POINTER);
    EXPECT_EQ(page->Help(L"x"), E_NOTIMPL);
    EXPECT_EQ(page->TranslateAccelerator(nullptr), E_NOTIMPL);

    Connect();
    RecordingPageSite second;
    EXPECT_EQ(page->SetPageSite(&second), E_UNEXPECTED);
    // A refused site must not be referenced, or it would leak.
    EXPECT_EQ(second.references, 1u);
    IUnknown* objects[] = {&object};
    // Objects cannot be replaced directly; the old ones have to be cleared first with a count of
    // 0.
    EXPECT_EQ(page->SetObjects(1, objects), E_UNEXPECTED);
    EXPECT_EQ(page->Activate(parent, nullptr, FALSE), E_POINTER);

    ASSERT_EQ(page->Activate(parent, &where, FALSE), S_OK);
    EXPECT_EQ(page->Activate(parent, &where, FALSE), E_UNEXPECTED);
    EXPECT_EQ(page->Show(SW_HIDE), S_OK);
    EXPECT_FALSE(GetWindowLongW(page->PageDialog(), GWL_STYLE) & WS_VISIBLE);
    // None of the refused calls reached a hook: the entries come from Connect and the one
    // successful Activate.
    EXPECT_EQ(page->calls, (Calls{"OnConnect", "WM_INITDIALOG", "OnActivate hidden"}));
}

TEST_F(PropertyPage, ApplyNeedsObjectsAndASite) {
    ASSERT_EQ(page->SetPageSite(&site), S_OK);
    // Each half of the connection is tried alone: first a site without objects, then objects
    // without a site.
    EXPECT_EQ(page->Apply(), E_UNEXPECTED);
    ASSERT_EQ(page->SetPageSite(nullptr), S_OK);
    IUnknown* objects[] = {&object};
    ASSERT_EQ(page->SetObjects(1, objects), S_OK);
    EXPECT_EQ(page->Apply(), E_UNEXPECTED);
    EXPECT_EQ(page->calls, Calls{"OnConnect"});
}

TEST_F(PropertyPage, FinalReleaseEndsWhatTheFrameLeft) {
    Connect();
    ASSERT_EQ(page->Activate(parent, &where, TRUE), S_OK);
    HWND dialog = page->PageDialog();
    // This is the last reference, dropped while the dialog is open and the page connected, so
    // destruction itself has to close the window and release both partners.
    page->NonDelegatingRelease();
    page = nullptr;
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(site.references, 1u);
    EXPECT_EQ(object.references, 1u);
}

// The same ending for a page that was connected but never activated, so there is no dialog to
// close.
TEST_F(PropertyPage, ReleasedWithoutDisconnectDropsSiteAndObject) {
    Connect();
    page->NonDelegatingRelease();
    page = nullptr;
    EXPECT_EQ(site.references, 1u);
    EXPECT_EQ(object.references, 1u);
}

TEST_F(PropertyPage, InfoGivesTheTitleAndTheSizeOfTheDialog) {
    for (int dialogId : {IDD_TEST_PAGE, IDD_TEST_PAGE_EXTENDED}) {
        SCOPED_TRACE(dialogId);
        // The template is chosen in the constructor, so each size needs a page of its own instead
        // of the fixture's.
        auto* measured = new TestPage(nullptr, dialogId);
        measured->NonDelegatingAddRef();
        PROPPAGEINFO info{};
        ASSERT_EQ(measured->GetPageInfo(&info), S_OK);
        EXPECT_EQ(info.cb, sizeof(PROPPAGEINFO));
        EXPECT_STREQ(info.pszTitle, L"Test Page");
        EXPECT_EQ(info.pszDocString, nullptr);
        EXPECT_EQ(info.pszHelpFile, nullptr);
        CoTaskMemFree(info.pszTitle);

        // The dialog manager's own size for a dialog made from the same template.
        HWND dialog =
            CreateDialogParamW(g_hInst, MAKEINTRESOURCEW(dialogId), parent, IgnoreMessages, 0);
        ASSERT_TRUE(dialog);
        // A client rectangle starts at 0, 0, so its right and bottom are the width and height that
        // the page must report.
        RECT client{};
        GetClientRect(dialog, &client);
        DestroyWindow(dialog);
        EXPECT_EQ(info.size.cx, client.right);
        EXPECT_EQ(info.size.cy, client.bottom);
        EXPECT_GT(info.size.cx, 0);
        measured->NonDelegatingRelease();
    }
}

} // namespace
