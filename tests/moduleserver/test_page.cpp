/*
 * Implements a property page that logs its hooks and selected dialog messages as text in calls, so
 * that their order can be compared afterwards. Entries also note the dialog's state at that
 * moment. A click on the check box marks the page dirty and tells the page site.
 */
#include "tests/moduleserver/test_page.h"

#include "tests/moduleserver/test_resource_ids.h"

#include <new>

TestPage::TestPage(LPUNKNOWN outer, int dialogId)
    : CBasePropertyPage(nullptr, outer, dialogId, IDS_TEST_PAGE_TITLE) {}

CUnknown* TestPage::CreateInstance(LPUNKNOWN outer, HRESULT* result) {
    auto* page = new (std::nothrow) TestPage(outer, IDD_TEST_PAGE);
    if (!page) {
        *result = E_OUTOFMEMORY;
    }
    return page;
}

HRESULT TestPage::OnConnect(IUnknown* connected) {
    calls.push_back("OnConnect");
    // The pointer must not be null; the reference taken here is given back in OnDisconnect.
    object = connected;
    object->AddRef();
    return S_OK;
}

HRESULT TestPage::OnDisconnect() {
    calls.push_back("OnDisconnect");
    // A disconnect with no object is still logged before it fails.
    if (!object) {
        return E_UNEXPECTED;
    }
    object->Release();
    object = nullptr;
    return S_OK;
}

HRESULT TestPage::OnActivate() {
    // The style bit tells whether the dialog was already shown when the hook ran.
    calls.push_back((GetWindowLongW(Dialog(), GWL_STYLE) & WS_VISIBLE) ? "OnActivate visible"
                                                                       : "OnActivate hidden");
    return S_OK;
}

HRESULT TestPage::OnDeactivate() {
    calls.push_back(IsWindow(Dialog()) ? "OnDeactivate with dialog" : "OnDeactivate");
    return S_OK;
}

HRESULT TestPage::OnApplyChanges() {
    calls.push_back("OnApplyChanges");
    // The field is public, so a test can make applying fail.
    return applyResult;
}

INT_PTR TestPage::OnReceiveMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        // Shows whether Dialog() already returns this window while it is being initialised.
        calls.push_back(dialog == Dialog() ? "WM_INITDIALOG" : "WM_INITDIALOG before the handle");
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_TEST_OPTION && HIWORD(wParam) == BN_CLICKED) {
            calls.push_back("clicked");
            SetDirty();
            // A page without a site is still marked dirty.
            if (PageSite()) {
                PageSite()->OnStatusChange(PROPPAGESTATUS_DIRTY);
            }
        }
        return TRUE;
    case WM_DESTROY:
        calls.push_back("WM_DESTROY");
        return TRUE;
    default:
        return CBasePropertyPage::OnReceiveMessage(dialog, message, wParam, lParam);
    }
}
