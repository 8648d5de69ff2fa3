/*
 * Turns a property frame's calls into calls of a derived page's hooks, and refuses most calls that
 * come out of order by looking at the page's site, dialog and connected flag. Activate passes the
 * page's own pointer to the dialog procedure, which stores it in the window and from then on sends
 * the window's messages to OnReceiveMessage. The dialog handle is set and cleared as the window
 * comes and goes, so it also tells whether the page is active. The last release walks the same
 * steps backwards for whatever is still in place.
 */
#include "baseclasses/property_page.h"

#include "baseclasses/dialog_size.h"
#include "baseclasses/module_instance.h"

#include <cwchar>

CBasePropertyPage::CBasePropertyPage(LPCTSTR name, LPUNKNOWN outer, int dialogId, int titleId)
    : CUnknown(name, outer), dialogId(dialogId), titleId(titleId) {}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    if (riid == IID_IPropertyPage) {
        return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CBasePropertyPage::NonDelegatingRelease() {
    LONG count = InterlockedDecrement(&refCount);
    if (count != 0) {
        return static_cast<ULONG>(count);
    }
    // The hooks below may take and drop references to the page; the count held
    // at 1 keeps them from deleting it a second time.
    refCount = 1;
    // The dialog goes first, while the page is still connected, so OnDeactivate can use what
    // OnConnect obtained; the site goes last, so both hooks can still reach it.
    if (dialog) {
        Deactivate();
    }
    if (connected) {
        SetObjects(0, nullptr);
    }
    if (site) {
        SetPageSite(nullptr);
    }
    delete this;
    return 0;
}

STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* newSite) {
    if (newSite) {
        if (site) {
            return E_UNEXPECTED;
        }
        site = newSite;
        site->AddRef();
        return S_OK;
    }
    if (!site) {
        return E_UNEXPECTED;
    }
    IPropertyPageSite* old = site;
    // The field is cleared before the release, so a call that comes back into the page during it
    // finds no site.
    site = nullptr;
    old->Release();
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
    if (count > 0 && (!objects || !objects[0])) {
        return E_POINTER;
    }
    // Also while the dialog exists: the derived page answers commands only once activated again.
    if (count == 0) {
        // Cleared before the hook and whatever the hook returns, so new objects can be set even
        // after a failing OnDisconnect. The hook also runs when nothing was connected.
        connected = false;
        return OnDisconnect();
    }
    if (connected) {
        return E_UNEXPECTED;
    }
    HRESULT hr = OnConnect(objects[0]);
    // A failing OnConnect leaves the page unconnected: Activate and Apply stay refused, and the
    // frame may try SetObjects again.
    connected = SUCCEEDED(hr);
    return hr;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND parent, LPCRECT rect, BOOL) {
    if (!rect) {
        return E_POINTER;
    }
    if (!connected || dialog) {
        return E_UNEXPECTED;
    }
    // The dialog procedure records the window at WM_INITDIALOG, before any hook runs, unless
    // the window cannot hold the page, whose dialog could then never tell the page it ended.
    const HWND created = CreateDialogParamW(g_hInst, MAKEINTRESOURCEW(dialogId), parent,
                                            DialogProcedure, reinterpret_cast<LPARAM>(this));
    if (!created) {
        return E_OUTOFMEMORY;
    }
    if (!dialog) {
        DestroyWindow(created);
        return E_OUTOFMEMORY;
    }
    HRESULT hr = OnActivate();
    if (FAILED(hr)) {
        // OnDeactivate is not called here, so an OnActivate that fails must undo its own work.
        Destroy();
        return hr;
    }
    Move(rect);
    return Show(SW_SHOWNORMAL);
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
    if (!dialog) {
        return E_UNEXPECTED;
    }
    OnDeactivate();
    Destroy();
    return S_OK;
}

void CBasePropertyPage::Destroy() {
    DestroyWindow(dialog);
    // The dialog procedure lets go of it at WM_NCDESTROY, unless it could not find the page then.
    dialog = nullptr;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
    if (!info) {
        return E_POINTER;
    }
    // With no buffer, LoadStringW hands out the resource's own read-only text.
    const wchar_t* text = nullptr;
    // The returned length excludes a terminator, and the resource text need not have one, hence
    // the counted copy and the explicit zero below. A title of 7 characters takes 8 wide
    // characters, 16 bytes.
    int length =
        LoadStringW(g_hInst, static_cast<UINT>(titleId), reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || !text) {
        // A missing string still yields an allocated, empty title, which the caller frees like any
        // other.
        length = 0;
    }
    auto* title = static_cast<LPOLESTR>(CoTaskMemAlloc((length + 1) * sizeof(wchar_t)));
    if (!title) {
        return E_OUTOFMEMORY;
    }
    if (length > 0) {
        std::wmemcpy(title, text, length);
    }
    title[length] = L'\0';

    *info = {};
    info->cb = sizeof(PROPPAGEINFO);
    info->pszTitle = title;
    info->size = DialogTemplateSize(g_hInst, dialogId);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Show(UINT command) {
    if (!dialog) {
        return E_UNEXPECTED;
    }
    ShowWindow(dialog, static_cast<int>(command));
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT rect) {
    if (!rect) {
        return E_POINTER;
    }
    if (!dialog) {
        return E_UNEXPECTED;
    }
    // MoveWindow wants a width and height, not edges: left 10 and right 210 give a width of 200.
    MoveWindow(dialog, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
               TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::IsPageDirty() {
    return dirty ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePropertyPage::Apply() {
    if (!connected || !site) {
        return E_UNEXPECTED;
    }
    if (!dirty) {
        return S_OK;
    }
    HRESULT hr = OnApplyChanges();
    // After a failure the page stays dirty, so the next Apply calls the hook again.
    if (SUCCEEDED(hr)) {
        dirty = false;
    }
    return hr;
}

STDMETHODIMP CBasePropertyPage::Help(LPCOLESTR) {
    return E_NOTIMPL;
}

STDMETHODIMP CBasePropertyPage::TranslateAccelerator(MSG*) {
    return E_NOTIMPL;
}

HRESULT CBasePropertyPage::OnConnect(IUnknown*) {
    return S_OK;
}

HRESULT CBasePropertyPage::OnDisconnect() {
    return S_OK;
}

HRESULT CBasePropertyPage::OnActivate() {
    return S_OK;
}

HRESULT CBasePropertyPage::OnDeactivate() {
    return S_OK;
}

HRESULT CBasePropertyPage::OnApplyChanges() {
    return S_OK;
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

INT_PTR CALLBACK CBasePropertyPage::DialogProcedure(HWND window, UINT message, WPARAM wParam,
                                                    LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetLastError(ERROR_SUCCESS);
        // The call returns the previous value, which is 0 for a new dialog and also 0 on failure;
        // only the last error, cleared beforehand, tells them apart.
        if (!SetWindowLongPtrW(window, DWLP_USER, lParam) && GetLastError() != ERROR_SUCCESS) {
            return FALSE;
        }
        reinterpret_cast<CBasePropertyPage*>(lParam)->dialog = window;
    }
    auto* page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(window, DWLP_USER));
    // Messages sent before WM_INITDIALOG find no page stored yet and get the default handling.
    if (!page) {
        return FALSE;
    }
    // The hook sees WM_NCDESTROY too, while the page still holds the window handle.
    INT_PTR result = page->OnReceiveMessage(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        // However the dialog ends (Deactivate or its parent going), the page lets go of it.
        SetWindowLongPtrW(window, DWLP_USER, 0);
        page->dialog = nullptr;
    }
    return result;
}
