/*
 * Moves an open mode between a connected object and two radio buttons by way of a local copy.
 * OnConnect reads the mode from the object, WM_INITDIALOG shows it, and a click or a reading of
 * the buttons changes the copy. OnApplyChanges reads the buttons once more before it writes the
 * copy back. OnConnect has to come before the dialog is set up, or the buttons show the mode left
 * from earlier.
 */
#include "proppage/vxdump_prop.h"

#include "proppage/proppage_resources.h"

#include <new>

namespace {

const LONG openModeNew = 1;
const LONG openModeAppend = 2;

} // namespace

VXDumpProp::VXDumpProp(LPUNKNOWN outer, HRESULT*)
    : CBasePropertyPage(nullptr, outer, IDD_VXDUMPPROP, IDS_VXDUMPPROP_TITLE) {}

CUnknown* VXDumpProp::CreateInstance(LPUNKNOWN outer, HRESULT* result) {
    auto* page = new (std::nothrow) VXDumpProp(outer, result);
    if (!page) {
        *result = E_OUTOFMEMORY;
    }
    return page;
}

HRESULT VXDumpProp::OnConnect(IUnknown* object) {
    IVXDumpDispatch2* control = nullptr;
    // The reference gained here stays with the page until OnDisconnect releases it.
    if (FAILED(object->QueryInterface(IID_IVXDumpDispatch2, reinterpret_cast<void**>(&control))) ||
        !control) {
        return E_NOINTERFACE;
    }
    dumpControl = control;
    dumpControl->GetOpenMode(&pageOpenMode);
    activated = FALSE;
    return S_OK;
}

HRESULT VXDumpProp::OnDisconnect() {
    if (!dumpControl) {
        return E_UNEXPECTED;
    }
    if (IsDirty()) {
        dumpControl->GetOpenMode(&pageOpenMode);
        // The dropped choice is not applied to an object connected later.
        ClearDirty();
    }
    // The member is cleared before Release, so that a call back into the page during the release
    // finds nothing connected.
    IVXDumpDispatch2* control = dumpControl;
    dumpControl = nullptr;
    control->Release();
    return S_OK;
}

HRESULT VXDumpProp::OnActivate() {
    activated = TRUE;
    return S_OK;
}

HRESULT VXDumpProp::OnDeactivate() {
    ReadRadioButtons();
    return S_OK;
}

HRESULT VXDumpProp::OnApplyChanges() {
    if (!dumpControl) {
        return E_UNEXPECTED;
    }
    ReadRadioButtons();
    ClearDirty();
    dumpControl->SetOpenMode(pageOpenMode);
    return S_OK;
}

INT_PTR VXDumpProp::OnReceiveMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY:
        return 1;
    case WM_INITDIALOG:
        // Mode 2 checks Append; 1 and any other value check New. The two ids must stay
        // consecutive, because the call unchecks the whole range between them.
        CheckRadioButton(dialog, IDC_OPEN_MODE_NEW, IDC_OPEN_MODE_APPEND,
                         pageOpenMode == openModeAppend ? IDC_OPEN_MODE_APPEND : IDC_OPEN_MODE_NEW);
        return 1;
    case WM_COMMAND:
        // Commands before activation come from setting the dialog up, not
        // from the user.
        if (!activated) {
            return 1;
        }
        if (LOWORD(wParam) == IDC_OPEN_MODE_NEW) {
            Choose(openModeNew);
        } else if (LOWORD(wParam) == IDC_OPEN_MODE_APPEND) {
            Choose(openModeAppend);
        }
        return 1;
    default:
        return CBasePropertyPage::OnReceiveMessage(dialog, message, wParam, lParam);
    }
}

void VXDumpProp::Choose(LONG mode) {
    pageOpenMode = mode;
    SetDirty();
    if (PageSite()) {
        PageSite()->OnStatusChange(PROPPAGESTATUS_DIRTY);
    }
}

// With neither button checked, the mode stays as it was.
HRESULT VXDumpProp::ReadRadioButtons() {
    if (IsDlgButtonChecked(Dialog(), IDC_OPEN_MODE_NEW) == BST_CHECKED) {
        pageOpenMode = openModeNew;
    } else if (IsDlgButtonChecked(Dialog(), IDC_OPEN_MODE_APPEND) == BST_CHECKED) {
        pageOpenMode = openModeAppend;
    }
    return S_OK;
}
