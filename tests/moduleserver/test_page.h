#pragma once
#include "baseclasses/property_page.h"

#include <string>
#include <vector>

// A page that records its hooks and the dialog messages they depend on, holds
// a reference on its object while connected, and marks itself dirty when its
// check box is clicked.
class TestPage : public CBasePropertyPage {
public:
    TestPage(LPUNKNOWN outer, int dialogId);
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* result);

    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) override;

    HWND PageDialog() const { return Dialog(); }

    std::vector<std::string> calls;
    HRESULT applyResult = S_OK;

private:
    IUnknown* object = nullptr;
};
