/*
 * Checks the reference counting and interface lookup of CUnknown through a small COM object that
 * sets a caller's flag when it is destroyed. An object starts with a count of zero and is not
 * deleted by hand: the test takes a reference, by a query or directly, and the release that brings
 * the count back to zero destroys the object and sets the flag.
 */
#include "baseclasses/unknown.h"

#include <gtest/gtest.h>

namespace {

class Probe : public CUnknown, public IPersist {
public:
    Probe(LPUNKNOWN outer, bool* deleted) : CUnknown(nullptr, outer), deleted(deleted) {}
    ~Probe() override { *deleted = true; }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IPersist) {
            return GetInterface(static_cast<IPersist*>(this), ppv);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetClassID(CLSID* id) override {
        *id = CLSID_NULL;
        return S_OK;
    }

private:
    bool* deleted;
};

TEST(Unknown, DeletesAtCountZeroAndCountsLiveObjects) {
    LONG before = CBaseObject::ObjectsActive();
    bool deleted = false;
    auto* probe = new Probe(nullptr, &deleted);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);
    IPersist* persist = nullptr;
    ASSERT_EQ(probe->NonDelegatingQueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)),
              S_OK);
    IUnknown* unknown = nullptr;
    // This query adds a second reference, so the two releases below return 1 and then 0.
    ASSERT_EQ(persist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown->Release(), 1u);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(persist->Release(), 0u);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(Unknown, NullOutPointerAndUnknownInterface) {
    bool deleted = false;
    auto* probe = new Probe(nullptr, &deleted);
    EXPECT_EQ(probe->NonDelegatingQueryInterface(IID_IPersist, nullptr), E_POINTER);
    void* out = &deleted;
    EXPECT_EQ(probe->NonDelegatingQueryInterface(IID_IStream, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // Neither failed query took a reference, so going from zero to one and back deletes the
    // object.
    probe->NonDelegatingAddRef();
    probe->NonDelegatingRelease();
    EXPECT_TRUE(deleted);
}

} // namespace
