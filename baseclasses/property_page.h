#pragma once
#include "baseclasses/unknown.h"

#include <ocidl.h>

// A property page whose dialog comes from template `dialogId` and whose title
// is string `titleId`, both in the module of g_hInst. A derived page does its
// work in the six hooks; the base class keeps the page site, the dialog and
// the dirty flag and enforces the frame's order:
//   SetPageSite(site), SetObjects(1, objects) -> OnConnect, Activate -> dialog
//   created, OnActivate, Apply -> OnApplyChanges when dirty, Deactivate ->
//   OnDeactivate, dialog destroyed, SetObjects(0, NULL) -> OnDisconnect,
//   SetPageSite(NULL).
// The final Release ends whatever the frame left: it deactivates, disconnects
// and drops the site, because some frames release a page without doing so.
class CBasePropertyPage : public IPropertyPage, public CUnknown {
public:
    CBasePropertyPage(LPCTSTR name, LPUNKNOWN outer, int dialogId, int titleId);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // One site at a time: a second site, or NULL without a site, is E_UNEXPECTED.
    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override;
    // E_UNEXPECTED without objects or while active, E_OUTOFMEMORY when the
    // dialog cannot be created (always so without a display); the dialog is
    // shown at `rect`.
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL modal) override;
    STDMETHODIMP Deactivate() override;
    // The title string and the dialog's size in pixels, found from its template.
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    // One or more objects connect the first one, E_POINTER when it is null;
    // none disconnects. Both work while the dialog exists. Objects set twice
    // without a disconnect in between are E_UNEXPECTED.
    STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override;
    STDMETHODIMP Show(UINT command) override;
    STDMETHODIMP Move(LPCRECT rect) override;
    STDMETHODIMP IsPageDirty() override;
    // E_UNEXPECTED without objects or site; applies a dirty page only.
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR helpDirectory) override;
    STDMETHODIMP TranslateAccelerator(MSG* message) override;

    virtual HRESULT OnConnect(IUnknown* object);
    virtual HRESULT OnDisconnect();
    // The dialog exists and has had WM_INITDIALOG; it is not yet moved or shown.
    virtual HRESULT OnActivate();
    // The dialog still exists.
    virtual HRESULT OnDeactivate();
    virtual HRESULT OnApplyChanges();
    // Every message of the page's dialog from WM_INITDIALOG on; the result is
    // the dialog procedure's. The base class handles nothing and returns 0.
    virtual INT_PTR OnReceiveMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    HWND Dialog() const { return dialog; }
    IPropertyPageSite* PageSite() const { return site; }
    bool IsDirty() const { return dirty; }
    void SetDirty() { dirty = true; }
    void ClearDirty() { dirty = false; }

private:
    static INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    // Destroys the dialog and lets go of it.
    void Destroy();

    const int dialogId;
    const int titleId;
    IPropertyPageSite* site = nullptr;
    HWND dialog = nullptr;
    bool connected = false;
    bool dirty = false;
};
