// Registering the module with the platform's regsvr32 in the test prefix, as an installer does,
// and using the registered filter from this process as any host would. One case, because every
// step depends on the registry state that the one before left.
#include "baseclasses/base_filter.h"
#include "include/vxdump.h"
#include "tests/module/module_under_test.h"
#include "tools/common/com_scope.h"
#include "tools/common/graph.h"
#include "tools/common/push_source.h"
#include "tests/support/registration.h"
#include "tests/support/scratch.h"

#include <dshow.h>
#include <wrl/client.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

const DWORD completionTimeoutMs = 10000;

std::wstring Quoted(const std::wstring& path) {
    return L"\"" + path + L"\"";
}

// The type library's registration, version 1.0, neutral language, for the module's architecture.
std::wstring TypeLibraryKey() {
    return L"TypeLib\\" + GuidText(LIBID_VXDumpLib);
}
const wchar_t* const typeLibraryFileKey =
    sizeof(void*) == 8 ? L"\\1.0\\0\\win64" : L"\\1.0\\0\\win32";

// Everything registration writes that the tests can see.
std::map<std::wstring, std::pair<DWORD, std::vector<BYTE>>> RegisteredState() {
    std::map<std::wstring, std::pair<DWORD, std::vector<BYTE>>> state;
    for (const std::wstring& key : {ClassKey(CLSID_VXDump), ClassKey(CLSID_VXDumpPropertyPage),
                                    MapperKey(CLSID_VXDump), TypeLibraryKey()}) {
        for (auto& [name, value] : RegistryTree(key)) {
            state[key + name] = value;
        }
    }
    return state;
}

// The friendly name under which the filter mapper offers the filter to a host that looks for a
// filter with an input pin for a byte stream and at least the given merit; empty when it does not.
std::wstring MapperOffer(DWORD merit) {
    ComPtr<IFilterMapper2> mapper;
    EXPECT_EQ(
        CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mapper)),
        S_OK);
    if (!mapper) {
        return {};
    }
    GUID inputType[] = {MEDIATYPE_Stream, MEDIASUBTYPE_NULL};
    ComPtr<IEnumMoniker> found;
    if (FAILED(mapper->EnumMatchingFilters(&found, 0, FALSE, merit, TRUE, 1, inputType, nullptr,
                                           nullptr, FALSE, FALSE, 0, nullptr, nullptr, nullptr)) ||
        !found) {
        return {};
    }
    ComPtr<IMoniker> moniker;
    while (found->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        ComPtr<IPropertyBag> properties;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&properties)))) {
            continue;
        }
        VARIANT clsid, name;
        VariantInit(&clsid);
        VariantInit(&name);
        std::wstring offered;
        if (SUCCEEDED(properties->Read(L"CLSID", &clsid, nullptr)) && clsid.vt == VT_BSTR &&
            GuidText(CLSID_VXDump) == clsid.bstrVal &&
            SUCCEEDED(properties->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR) {
            offered = name.bstrVal;
        }
        VariantClear(&clsid);
        VariantClear(&name);
        if (!offered.empty()) {
            return offered;
        }
    }
    return {};
}

void ExpectRegistered(const std::wstring& module) {
    const std::pair<const CLSID*, const wchar_t*> classes[] = {
        {&CLSID_VXDump, filterName}, {&CLSID_VXDumpPropertyPage, pageName}};
    for (const auto& [clsid, name] : classes) {
        SCOPED_TRACE(testing::Message() << GuidText(*clsid).c_str());
        EXPECT_EQ(StringValue(ClassKey(*clsid)), name);
        EXPECT_EQ(StringValue(ClassKey(*clsid) + L"\\InprocServer32"), module);
        EXPECT_EQ(StringValue(ClassKey(*clsid) + L"\\InprocServer32", L"ThreadingModel"), L"Both");
    }

    // The filter, and not its page, is known to the mapper: merit "do not use", one input pin
    // that takes any type.
    EXPECT_EQ(MapperOffer(MERIT_DO_NOT_USE), filterName);
    EXPECT_EQ(MapperOffer(MERIT_DO_NOT_USE + 1), L"");
    DWORD type = REG_NONE;
    std::vector<BYTE> filterData = RegistryValue(MapperKey(CLSID_VXDump), L"FilterData", &type);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(DwordAt(filterData, 1), static_cast<DWORD>(MERIT_DO_NOT_USE));
    EXPECT_EQ(DwordAt(filterData, 2), 1u);
    EXPECT_FALSE(KeyExists(MapperKey(CLSID_VXDumpPropertyPage)));

    // The type library is found by its id at the module, and its interfaces, which the module
    // serves in process only, get no marshaling entries.
    EXPECT_EQ(StringValue(TypeLibraryKey() + L"\\1.0"), L"VXDump interfaces");
    EXPECT_EQ(StringValue(TypeLibraryKey() + typeLibraryFileKey), module);
    BSTR registeredPath = nullptr;
    EXPECT_EQ(QueryPathOfRegTypeLib(LIBID_VXDumpLib, 1, 0, LOCALE_NEUTRAL, &registeredPath), S_OK);
    EXPECT_EQ(std::wstring(registeredPath ? registeredPath : L""), module);
    SysFreeString(registeredPath);
    for (const IID* iid : {&IID_IVXDumpDispatch, &IID_IVXDumpDispatch2, &IID_IVXDumpDispatch3,
                           &IID_IVXDumpDispatch4, &IID_IVXDumpDispatch5}) {
        EXPECT_FALSE(KeyExists(L"Interface\\" + GuidText(*iid))) << GuidText(*iid).c_str();
    }
}

void ExpectNothingRegistered() {
    EXPECT_EQ(RegisteredState().size(), 0u);
    EXPECT_FALSE(KeyExists(ClassKey(CLSID_VXDump)));
    EXPECT_FALSE(KeyExists(ClassKey(CLSID_VXDumpPropertyPage)));
    EXPECT_FALSE(KeyExists(TypeLibraryKey()));
    EXPECT_EQ(MapperOffer(0), L"");
}

// The filter's own setup interface, which the dump object does not hand out: it lies in the
// filter's base class.
IAMovieSetup* FilterSetup(IBaseFilter* filter) {
    return static_cast<CBaseFilter*>(filter);
}

// A host's use of the registered filter: created by class id, put behind a source in the
// runtime's filter graph and run, it writes the stream to its file.
void ExpectAHostCanRunTheFilter(const ScratchFolder& scratch) {
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(CoCreateInstance(CLSID_VXDump, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter)),
              S_OK);
    ComPtr<IFileSinkFilter> sink;
    ASSERT_EQ(filter.As(&sink), S_OK);
    std::wstring file = scratch.File(L"stream.bin");
    ASSERT_EQ(sink->SetFileName(file.c_str(), nullptr), S_OK);

    std::vector<PushSample> samples(3);
    std::vector<BYTE> expected;
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i].bytes.assign(1000 + i, static_cast<BYTE>('a' + i));
        expected.insert(expected.end(), samples[i].bytes.begin(), samples[i].bytes.end());
    }
    TestGraph graph;
    ASSERT_EQ(graph.CreateResult(), S_OK);
    ComPtr<PushSource> source = PushSource::Create();
    source->SetStream(samples);
    ASSERT_EQ(graph.AddFilter(source->Filter(), L"source"), S_OK);
    ASSERT_EQ(graph.AddFilter(filter.Get(), L"dump"), S_OK);
    ASSERT_EQ(graph.ConnectDirect(source->OutputPin(), FirstPin(filter.Get(), PINDIR_INPUT).Get()),
              S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    EXPECT_EQ(graph.WaitForComplete(completionTimeoutMs), S_OK);
    EXPECT_EQ(graph.Stop(), S_OK);
    ComPtr<IVXDumpDispatch> dispatch;
    ASSERT_EQ(filter.As(&dispatch), S_OK);
    EXPECT_EQ(dispatch->CloseFile(), S_OK);
    EXPECT_EQ(ReadFileBytes(file), expected);
}

TEST(ModuleRegistration, Regsvr32MakesTheFilterAvailableToAnyHostUntilUnregistered) {
    ComScope com;
    ASSERT_EQ(com.Result(), S_OK);
    ScratchFolder scratch;
    std::wstring module = ModulePath();
    ASSERT_EQ(RunRegsvr32(L"/s /u " + Quoted(module)), 0u);
    ExpectNothingRegistered();

    // The filter's own setup interface registers nothing.
    {
        LoadedModule loaded = LoadModule(module);
        ASSERT_TRUE(loaded.getClassObject);
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(loaded.getClassObject(CLSID_VXDump, IID_PPV_ARGS(&factory)), S_OK);
        ComPtr<IBaseFilter> filter;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&filter)), S_OK);
        EXPECT_EQ(FilterSetup(filter.Get())->Register(), S_FALSE);
        ExpectNothingRegistered();
        filter.Reset();
        factory.Reset();
        FreeLibrary(loaded.module);
    }

    ASSERT_EQ(RunRegsvr32(L"/s " + Quoted(module)), 0u);
    ExpectRegistered(module);
    auto registered = RegisteredState();
    // Registering again writes the same keys and mapper entry over the old ones.
    ASSERT_EQ(RunRegsvr32(L"/s " + Quoted(module)), 0u);
    EXPECT_EQ(RegisteredState(), registered);

    ExpectAHostCanRunTheFilter(scratch);
    {
        ComPtr<IBaseFilter> filter;
        ASSERT_EQ(
            CoCreateInstance(CLSID_VXDump, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter)),
            S_OK);
        EXPECT_EQ(FilterSetup(filter.Get())->Unregister(), S_FALSE);
        EXPECT_EQ(RegisteredState(), registered);
    }

    ASSERT_EQ(RunRegsvr32(L"/s /u " + Quoted(module)), 0u);
    ExpectNothingRegistered();
    // Unregistering a module that is not registered succeeds and changes nothing.
    EXPECT_EQ(RunRegsvr32(L"/s /u " + Quoted(module)), 0u);
    ExpectNothingRegistered();
}

} // namespace
