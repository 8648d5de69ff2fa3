// The ids are defined here, as a host that defines INITGUID does.
#define INITGUID
#include "include/vxdump.h"

#include "mode_holder_c.h"

#include <gtest/gtest.h>

namespace {

// Lives on the test's stack, so Release only counts and frees nothing, which lets a test read the
// count after the C side has finished with the object.
class ModeHolder : public IVXDumpDispatch2 {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown || riid == IID_IVXDumpDispatch2) {
            *object = static_cast<IVXDumpDispatch2*>(this);
            // The caller gets a reference of its own and has to give it back with Release.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
    STDMETHODIMP_(ULONG) Release() override { return --references; }
    STDMETHODIMP SetOpenMode(LONG newMode) override {
        mode = newMode;
        return S_OK;
    }
    STDMETHODIMP GetOpenMode(LONG* modeOut) override {
        *modeOut = mode;
        return S_OK;
    }

    ULONG references = 1;
    LONG mode = 1;
};

// A text that does not parse is reported here, but the test goes on, so the remaining ids are
// still checked.
GUID Parse(const wchar_t* text) {
    GUID id{};
    EXPECT_EQ(CLSIDFromString(text, &id), S_OK) << text;
    return id;
}

// The texts are a second copy of the ids, written out by hand, so that a changed digit in the
// header shows up as a difference.
TEST(PublicHeader, IdsHaveTheirPublishedValues) {
    struct Case {
        const GUID& id;
        const wchar_t* text;
    };
    const Case cases[] = {
        {CLSID_VXDump, L"{4A3C63D4-53D5-4E90-B580-BC9E39BD35E5}"},
        {CLSID_VXDumpPropertyPage, L"{E29BABE7-1218-4128-A517-BC270654F4FE}"},
        {IID_IVXDumpDispatch, L"{DAFED5E3-A2D7-11D5-8C16-0050BA17CEE2}"},
        {IID_IVXDumpDispatch2, L"{DAFED5E4-A2D7-11D5-8C16-0050BA17CEE2}"},
        {IID_IVXDumpDispatch3, L"{DAFED5E5-A2D7-11D5-8C16-0050BA17CEE2}"},
        {IID_IVXDumpDispatch4, L"{6C6E46C9-BD94-4407-86B7-EF93C598AC7D}"},
        {IID_IVXDumpDispatch5, L"{701195FD-663D-4DA8-98F9-DE7AC012CBA2}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.id, Parse(c.text)) << c.text;
    }
}

// __uuidof reads the id attached to the interface type, which is separate from the IID_ constant,
// so the two could differ without a compile error.
TEST(PublicHeader, InterfacesCarryTheirIdsForUuidof) {
    EXPECT_EQ(__uuidof(IVXDumpDispatch), IID_IVXDumpDispatch);
    EXPECT_EQ(__uuidof(IVXDumpDispatch2), IID_IVXDumpDispatch2);
    EXPECT_EQ(__uuidof(IVXDumpDispatch3), IID_IVXDumpDispatch3);
    EXPECT_EQ(__uuidof(IVXDumpDispatch4), IID_IVXDumpDispatch4);
    EXPECT_EQ(__uuidof(IVXDumpDispatch5), IID_IVXDumpDispatch5);
}

// The count runs 1 at creation, 2 after the successful query, 1 after unknown's Release and 0 at
// the end. The refused query must not change it.
TEST(PublicHeader, CppCallsThroughATableBuiltInC) {
    IVXDumpDispatch2* holder = CreateModeHolderInC();
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->SetOpenMode(7), S_OK);
    LONG mode = 0;
    EXPECT_EQ(holder->GetOpenMode(&mode), S_OK);
    EXPECT_EQ(mode, 7);

    IUnknown* unknown = nullptr;
    EXPECT_EQ(holder->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown, holder);
    EXPECT_EQ(unknown->Release(), 1u);
    // Starts out non-null, so that the null seen below proves that the refused query cleared it.
    void* other = &mode;
    EXPECT_EQ(holder->QueryInterface(IID_IVXDumpDispatch3, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    // The last reference: the C Release frees the holder here, so nothing may touch it afterwards.
    EXPECT_EQ(holder->Release(), 0u);
}

// The C function takes one reference by its query and gives it back, so the count must be 1 again
// afterwards.
TEST(PublicHeader, CCallsThroughATableBuiltInCpp) {
    ModeHolder holder;
    LONG modeRead = 0;
    EXPECT_EQ(SetAndReadModeFromC(&holder, 2, &modeRead), S_OK);
    EXPECT_EQ(holder.mode, 2);
    EXPECT_EQ(modeRead, 2);
    EXPECT_EQ(holder.references, 1u);
}

} // namespace
