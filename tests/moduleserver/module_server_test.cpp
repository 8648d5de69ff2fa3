// The exports of the test module, loaded as COM would load it.
#include "tests/moduleserver/test_ids.h"
#include "tests/support/loaded_module.h"

#include <gtest/gtest.h>
#include <ocidl.h>

namespace {

// A controlling unknown for aggregation requests; the created object only
// stores it.
class Outer : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants because the object lives on the test's stack: nothing may delete
    // it, and no test reads its count.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

class TestModule : public testing::Test {
protected:
    void SetUp() override {
        loaded = LoadModule(FileBesideProgram(testModuleFile));
        ASSERT_TRUE(loaded.module) << GetLastError();
        ASSERT_TRUE(loaded.getClassObject && loaded.canUnloadNow);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the module can be null
        // here.
        if (loaded.module) {
            FreeLibrary(loaded.module);
        }
    }
    // The caller owns the returned reference and must release it before expecting canUnloadNow to
    // answer S_OK. After a failed expectation the result can be null.
    IClassFactory* Factory(const CLSID& clsid) {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(
            loaded.getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
        return factory;
    }

    LoadedModule loaded;
};

TEST_F(TestModule, GivesClassObjectsOnlyForItsClassesAndFactoryInterfaces) {
    const CLSID unknownClass = {0x1, 0x2, 0x3, {0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xa, 0xb}};
    // The last case is wrong in both class and interface and expects E_NOINTERFACE, which fixes
    // the precedence: an unsupported interface is reported even when the class is unknown too.
    struct Case {
        const CLSID* clsid;
        const IID* iid;
        HRESULT expected;
    } cases[] = {
        {&CLSID_TestFilter, &IID_IClassFactory, S_OK},
        {&CLSID_TestPage, &IID_IUnknown, S_OK},
        {&unknownClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {&CLSID_TestFilter, &IID_IPersist, E_NOINTERFACE},
        {&unknownClass, &IID_IPersist, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        // Starting from a non-null pointer proves that a failing call clears the result; a null
        // start would hide a call that leaves it untouched.
        void* object = this;
        EXPECT_EQ(loaded.getClassObject(*c.clsid, *c.iid, &object), c.expected);
        EXPECT_EQ(object != nullptr, c.expected == S_OK);
        if (object) {
            static_cast<IUnknown*>(object)->Release();
        }
    }
    // Each class object obtained above has been released, so nothing may keep the module loaded.
    EXPECT_EQ(loaded.canUnloadNow(), S_OK);
}

TEST_F(TestModule, CreatesItsClassesAndRefusesAggregatedInterfaces) {
    IClassFactory* filterFactory = Factory(CLSID_TestFilter);
    IClassFactory* pageFactory = Factory(CLSID_TestPage);
    ASSERT_TRUE(filterFactory && pageFactory);

    IPersist* persist = nullptr;
    ASSERT_EQ(
        filterFactory->CreateInstance(nullptr, IID_IPersist, reinterpret_cast<void**>(&persist)),
        S_OK);
    CLSID clsid{};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestFilter);
    persist->Release();

    IPropertyPage* page = nullptr;
    ASSERT_EQ(
        pageFactory->CreateInstance(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&page)),
        S_OK);
    // The title comes from the module's own string table, found through the
    // instance that its entry point recorded.
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_STREQ(info.pszTitle, L"Test Page");
    EXPECT_GT(info.size.cx, 0);
    CoTaskMemFree(info.pszTitle);
    page->Release();

    Outer outer;
    for (IClassFactory* factory : {filterFactory, pageFactory}) {
        void* object = this;
        // With a controlling unknown only IID_IUnknown may be requested, so IPersist is refused
        // even for the filter, which does provide it without aggregation.
        EXPECT_EQ(factory->CreateInstance(&outer, IID_IPersist, &object), E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
        IUnknown* inner = nullptr;
        ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)),
                  S_OK);
        // The count of 0 shows that this is the object's own unknown and that it is now destroyed.
        // A call delegated to the outer object would have returned 1.
        EXPECT_EQ(inner->Release(), 0u);
        // An interface the class lacks destroys the new object at once.
        object = this;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IStream, &object), E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
    }
    filterFactory->Release();
    pageFactory->Release();
    EXPECT_EQ(loaded.canUnloadNow(), S_OK);
}

TEST_F(TestModule, StaysLoadedWhileAFactoryAnObjectOrALockLives) {
    EXPECT_EQ(loaded.canUnloadNow(), S_OK);
    IClassFactory* factory = Factory(CLSID_TestFilter);
    ASSERT_TRUE(factory);
    // A live factory alone is enough to keep the module loaded.
    EXPECT_EQ(loaded.canUnloadNow(), S_FALSE);
    IUnknown* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)),
              S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    // The factory is gone, and the object and the lock remain.
    EXPECT_EQ(loaded.canUnloadNow(), S_FALSE);
    object->Release();
    // Now the lock alone holds the module.
    EXPECT_EQ(loaded.canUnloadNow(), S_FALSE);

    // The lock counts for the module and not for the factory that took it, so a new factory can
    // undo it. Without this the module would never report that it can be unloaded.
    factory = Factory(CLSID_TestFilter);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(loaded.canUnloadNow(), S_OK);
}

TEST(TestModuleEntry, CallsTheInitRoutinesOnLoadAndUnload) {
    // Removes a value left by an earlier load in this process, such as the "0" of a previous
    // unload, so that the values read below come from this load and this unload.
    SetEnvironmentVariableW(testModuleLoadedVariable, nullptr);
    HMODULE module = LoadModule(FileBesideProgram(testModuleFile)).module;
    ASSERT_TRUE(module);
    wchar_t loaded[4] = {};
    GetEnvironmentVariableW(testModuleLoadedVariable, loaded, 4);
    EXPECT_STREQ(loaded, L"1");
    FreeLibrary(module);
    // The variable lives in the environment of the process, so the mark set during unloading can
    // still be read once the module is gone.
    GetEnvironmentVariableW(testModuleLoadedVariable, loaded, 4);
    EXPECT_STREQ(loaded, L"0");
}

} // namespace
