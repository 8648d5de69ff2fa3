#pragma once
#include "baseclasses/property_page.h"
#include "include/vxdump.h"

// The open-mode page of the dump filter: two radio buttons, "New" and
// "Append". The page keeps its own copy of the mode and writes it to the
// object only when the frame applies the page.
class VXDumpProp : public CBasePropertyPage {
public:
    VXDumpProp(LPUNKNOWN outer, HRESULT* result);
    // The creation function of the page's class; E_OUTOFMEMORY and null when
    // the page cannot be allocated.
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* result);

    // Takes the object's IVXDumpDispatch2 and reads its mode; E_NOINTERFACE
    // without one, and nothing is held.
    HRESULT OnConnect(IUnknown* object) override;
    // Drops an unapplied choice and the object; E_UNEXPECTED when none is held.
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    // Keeps the checked button's mode, so that an apply after the dialog is
    // gone still writes the user's choice.
    HRESULT OnDeactivate() override;
    // Writes the chosen mode to the object; E_UNEXPECTED when none is held.
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    HRESULT ReadRadioButtons();
    void Choose(LONG mode);

    BOOL activated = FALSE;
    LONG pageOpenMode = 1;
    IVXDumpDispatch2* dumpControl = nullptr;
};
