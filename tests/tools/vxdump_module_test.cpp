// The tools' way of creating VXDump: from the module file by path, and through COM by class id.
#include "include/vxdump.h"
#include "tools/common/com_scope.h"
#include "tests/tools/recorder_process.h"
#include "tools/common/vxdump_module.h"

#include <gtest/gtest.h>
#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace {

TEST(VXDumpModuleLoader, CreatesFiltersFromTheModuleFile) {
    ComScope com;
    VXDumpModule module;
    ASSERT_EQ(module.Load(BuildFile(VXDUMP_MODULE_FILE)), S_OK);
    ComPtr<IBaseFilter> first, second;
    ASSERT_EQ(module.CreateFilter(&first), S_OK);
    ASSERT_EQ(module.CreateFilter(&second), S_OK);
    EXPECT_NE(first.Get(), second.Get());
    ComPtr<IFileSinkFilter> sink;
    EXPECT_EQ(first.As(&sink), S_OK);
    CLSID id{};
    EXPECT_EQ(first->GetClassID(&id), S_OK);
    EXPECT_EQ(id, CLSID_VXDump);
}

TEST(VXDumpModuleLoader, ReportsWhyItCannotLoad) {
    VXDumpModule missing;
    EXPECT_EQ(missing.Load(L"Z:\\no\\such\\VXDump.ax"), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(missing.CreateFilter(&filter), E_UNEXPECTED);

    // A module without the class object export: the system's own kernel32.
    VXDumpModule notAServer;
    EXPECT_EQ(notAServer.Load(L"kernel32.dll"), HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
}

// COM finds class objects registered in the process before the registry, so the class id path
// is exercised without registering the module in the shared test prefix.
TEST(VXDumpModuleLoader, CreatesRegisteredFiltersThroughCom) {
    ComScope com;
    ComPtr<IBaseFilter> filter;

    HMODULE module = LoadLibraryW(BuildFile(VXDUMP_MODULE_FILE).c_str());
    ASSERT_NE(module, nullptr);
    auto getClassObject = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    ASSERT_NE(getClassObject, nullptr);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_VXDump, IID_PPV_ARGS(&factory)), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_VXDump, factory.Get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    EXPECT_EQ(CreateRegisteredVXDump(&filter), S_OK);
    EXPECT_NE(filter.Get(), nullptr);
    filter.Reset();
    CoRevokeClassObject(cookie);
}

} // namespace
