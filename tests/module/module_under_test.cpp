/*
 * Loads the built module before each test and frees it afterwards, and in between gets class
 * factories through the module's own entry point, with Create going through Factory for its
 * objects.
 */
#include "tests/module/module_under_test.h"
#include "tests/support/build_path.h"

std::wstring ModulePath() {
    return BuildFile(VXDUMP_MODULE_FILE);
}

void ModuleTest::SetUp() {
    loaded = LoadModule(ModulePath());
    ASSERT_TRUE(loaded.module) << "cannot load the module: " << GetLastError();
    ASSERT_TRUE(loaded.getClassObject && loaded.canUnloadNow);
}

void ModuleTest::TearDown() {
    // Googletest runs this even after a failed SetUp, so the module can be null here.
    if (loaded.module) {
        FreeLibrary(loaded.module);
    }
}

Microsoft::WRL::ComPtr<IClassFactory> ModuleTest::Factory(REFCLSID clsid) {
    Microsoft::WRL::ComPtr<IClassFactory> factory;
    EXPECT_EQ(loaded.getClassObject(clsid, IID_PPV_ARGS(&factory)), S_OK);
    return factory;
}

Microsoft::WRL::ComPtr<IUnknown> ModuleTest::Create(REFCLSID clsid) {
    Microsoft::WRL::ComPtr<IUnknown> object;
    Microsoft::WRL::ComPtr<IClassFactory> factory = Factory(clsid);
    if (factory) {
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&object)), S_OK);
    }
    return object;
}
