#pragma once
#include <windows.h>
#include <unknwn.h>

// Counts the module's live objects; DllCanUnloadNow answers from this count.
class CBaseObject {
public:
    explicit CBaseObject(LPCTSTR name);
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    static LONG ObjectsActive();

private:
    LPCTSTR name; // debug name only; may be null
};

// The inner unknown of an object that may be aggregated.
struct INonDelegatingUnknown {
    virtual STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual STDMETHODIMP_(ULONG) NonDelegatingAddRef() = 0;
    virtual STDMETHODIMP_(ULONG) NonDelegatingRelease() = 0;
};

// A COM object whose interfaces forward IUnknown to its owner: the outer
// unknown when aggregated, otherwise its own non-delegating unknown. The object
// deletes itself when its count falls to 0.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    CUnknown(LPCTSTR name, LPUNKNOWN outer, HRESULT* result = nullptr);
    ~CUnknown() override = default;

    LPUNKNOWN GetOwner() const { return owner; }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

protected:
    volatile LONG refCount = 0;

private:
    LPUNKNOWN const owner;
};

// Hands out an interface pointer with a reference added through it.
HRESULT GetInterface(LPUNKNOWN unknown, void** ppv);

// Forwards the three IUnknown methods of every interface to the owner.
#define DECLARE_IUNKNOWN                                                                           \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {                                \
        return GetOwner()->QueryInterface(riid, ppv);                                              \
    }                                                                                              \
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }                        \
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
