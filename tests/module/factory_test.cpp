// The module's class objects, as COM asks for them: which classes and interfaces they serve,
// the aggregation rule, and when the module may be unloaded.
#include "include/vxdump.h"
#include "tests/module/module_under_test.h"

#include <ocidl.h>
#include <strmif.h>
#include <wrl/client.h>

#include <initializer_list>

using Microsoft::WRL::ComPtr;

namespace {

// A controlling unknown for aggregation requests; the inner object only keeps it.
class Outer : public IUnknown {
public:
    // Refuses every interface and clears the pointer, as COM requires on failure.
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts, because the object lives on the test's stack and must not be destroyed through
    // Release.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

const CLSID unknownClass = {0x1, 0x2, 0x3, {0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xa, 0xb}};

TEST_F(ModuleTest, GivesFactoriesForItsTwoClassesOnly) {
    struct Case {
        const CLSID* clsid;
        const IID* iid;
        HRESULT expected;
    } cases[] = {
        {&CLSID_VXDump, &IID_IClassFactory, S_OK},
        {&CLSID_VXDumpPropertyPage, &IID_IClassFactory, S_OK},
        {&CLSID_VXDump, &IID_IUnknown, S_OK},
        {&unknownClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {&CLSID_VXDump, &IID_IBaseFilter, E_NOINTERFACE},
        {&CLSID_VXDumpPropertyPage, &IID_IPropertyPage, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        // Starts non-null, so a failing call that leaves the pointer untouched is caught by the
        // null check below.
        void* object = this;
        EXPECT_EQ(loaded.getClassObject(*c.clsid, *c.iid, &object), c.expected);
        EXPECT_EQ(object != nullptr, c.expected == S_OK);
        if (object) {
            // The reference is ours; keeping it would hold the module in use and fail the last
            // check.
            static_cast<IUnknown*>(object)->Release();
        }
    }
    // Refused requests must not leave anything counted either.
    EXPECT_EQ(loaded.canUnloadNow(), S_OK);
}

TEST_F(ModuleTest, CreatesTheFilterAndThePage) {
    ComPtr<IClassFactory> filterFactory = Factory(CLSID_VXDump);
    ASSERT_TRUE(filterFactory);
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(filterFactory->CreateInstance(nullptr, IID_PPV_ARGS(&filter)), S_OK);
    CLSID clsid{};
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_VXDump);
    ComPtr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(filter.As(&pages), S_OK);
    CAUUID list{};
    ASSERT_EQ(pages->GetPages(&list), S_OK);
    // Stops the test on another count, as the next line reads the first element.
    ASSERT_EQ(list.cElems, 1u);
    EXPECT_EQ(list.pElems[0], CLSID_VXDumpPropertyPage);
    // The page list is allocated for the caller, who frees it; the same goes for the title below.
    CoTaskMemFree(list.pElems);

    ComPtr<IClassFactory> pageFactory = Factory(CLSID_VXDumpPropertyPage);
    ASSERT_TRUE(pageFactory);
    ComPtr<IPropertyPage> page;
    ASSERT_EQ(pageFactory->CreateInstance(nullptr, IID_PPV_ARGS(&page)), S_OK);
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_STREQ(info.pszTitle, L"VXDump");
    EXPECT_GT(info.size.cx, 0);
    EXPECT_GT(info.size.cy, 0);
    CoTaskMemFree(info.pszTitle);
    // The page is a page and nothing else.
    ComPtr<IBaseFilter> notAFilter;
    EXPECT_EQ(page.As(&notAFilter), E_NOINTERFACE);
}

// COM lets an aggregated object be asked for IUnknown alone at creation, since the outer needs the
// inner's own unknown to control it.
TEST_F(ModuleTest, AnAggregatedObjectGivesOnlyItsInnerUnknown) {
    Outer outer;
    for (const CLSID* clsid : {&CLSID_VXDump, &CLSID_VXDumpPropertyPage}) {
        ComPtr<IClassFactory> factory = Factory(*clsid);
        ASSERT_TRUE(factory);
        for (const IID* iid : {&IID_IBaseFilter, &IID_IPropertyPage, &IID_IVXDumpDispatch2}) {
            void* object = this;
            // Each interface is refused for both classes, including those that the class does
            // serve without an outer.
            EXPECT_EQ(factory->CreateInstance(&outer, *iid, &object), E_NOINTERFACE);
            EXPECT_EQ(object, nullptr);
        }
        IUnknown* inner = nullptr;
        ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)),
                  S_OK);
        // Shows that this unknown counts for itself: a call passed on to Outer would have returned
        // 1. The 0 also proves that creation left no further reference behind.
        EXPECT_EQ(inner->Release(), 0u);
    }
    EXPECT_EQ(loaded.canUnloadNow(), S_OK);
}

TEST_F(ModuleTest, StaysLoadedWhileAFactoryOrAnObjectLives) {
    EXPECT_EQ(loaded.canUnloadNow(), S_OK);
    for (const CLSID* clsid : {&CLSID_VXDump, &CLSID_VXDumpPropertyPage}) {
        ComPtr<IClassFactory> factory = Factory(*clsid);
        ASSERT_TRUE(factory);
        // Here the factory alone holds the module.
        EXPECT_EQ(loaded.canUnloadNow(), S_FALSE);
        ComPtr<IUnknown> object;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&object)), S_OK);
        factory.Reset();
        // With the factory gone, the object must hold it by itself.
        EXPECT_EQ(loaded.canUnloadNow(), S_FALSE);
        object.Reset();
        // Back to the starting state, so the second class is tested from an unused module too.
        EXPECT_EQ(loaded.canUnloadNow(), S_OK);
    }
}

} // namespace
