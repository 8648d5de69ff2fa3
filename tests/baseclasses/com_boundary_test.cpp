// The COM methods of the base classes that allocate, called while operator new fails as it does
// when memory runs out: each returns its failure, or does without the allocation, and leaves the
// object as it was. An exception that left one of them would end a process whose caller is C.
#include "baseclasses/base_filter.h"
#include "baseclasses/class_factory.h"
#include "baseclasses/mem_allocator.h"
#include "baseclasses/register_server.h"
#include "tests/baseclasses/refused_new.h"
#include "tools/common/com_scope.h"

#include <gtest/gtest.h>
#include <uuids.h>
#include <vfwmsgs.h>
#include <wrl/client.h>

#include <functional>

using Microsoft::WRL::ComPtr;

namespace {

// {5C1F0B7E-3A8D-4E52-9B61-0D7A4C2E9F13}
constexpr CLSID CLSID_BoundaryObject = {
    0x5c1f0b7e, 0x3a8d, 0x4e52, {0x9b, 0x61, 0x0d, 0x7a, 0x4c, 0x2e, 0x9f, 0x13}};

class BoundaryObject : public CUnknown {
public:
    explicit BoundaryObject(LPUNKNOWN outer) : CUnknown(TEXT("boundary object"), outer) {}

    // A creation function that lets the failure of its allocation out.
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT*) { return new BoundaryObject(outer); }
};

class PinlessFilter : public CBaseFilter {
public:
    // The base receives the address of a lock that is not constructed yet, so its constructor may
    // store the pointer but must not enter the lock.
    PinlessFilter() : CBaseFilter(TEXT("pinless filter"), nullptr, &filterLock, CLSID_NULL) {}
    int GetPinCount() override { return 0; }
    CBasePin* GetPin(int) override { return nullptr; }

private:
    CCritSec filterLock{"filter", kRankFilter};
};

bool ClassKeyExists(const CLSID& clsid) {
    wchar_t key[64] = L"CLSID\\";
    // The prefix takes 6 characters; the braced GUID needs 38 and a terminator, which fits the 40
    // offered and ends well inside the 64 of the key.
    StringFromGUID2(clsid, key + 6, 40);
    HKEY opened = nullptr;
    const LONG status = RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &opened);
    if (opened) {
        RegCloseKey(opened);
    }
    return status == ERROR_SUCCESS;
}

// Builds everything the calls need while operator new still works, so that a refused allocation
// can only come from the method under test.
class ComBoundaryTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(com.Result(), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&graph)),
                  S_OK);
        auto* own = new PinlessFilter;
        ASSERT_EQ(own->NonDelegatingQueryInterface(IID_PPV_ARGS(&filter)), S_OK);
        HRESULT hr = S_OK;
        auto* memory = new CMemAllocator(TEXT("boundary allocator"), nullptr, &hr);
        ASSERT_EQ(memory->NonDelegatingQueryInterface(IID_PPV_ARGS(&allocator)), S_OK);
        // The properties are set but not committed: the Commit row needs the first commit to
        // happen while operator new fails.
        ALLOCATOR_PROPERTIES request{4, 100, 1, 0}, actual{};
        ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    }
    void TearDown() override {
        // TearDown also runs after a SetUp that stopped early, when there may be no filter yet.
        // Otherwise the filter leaves the graph that the first row's check joined it to.
        if (filter) {
            filter->JoinFilterGraph(nullptr, nullptr);
        }
        // Removes the keys even when the registration row ended before its own unregistration.
        AMovieDllRegisterServer2(FALSE);
    }

public: // what the table's calls use
    // Declared first and so destroyed last, after the COM pointers below have released their
    // objects.
    ComScope com;
    ComPtr<IFilterGraph> graph;
    ComPtr<IBaseFilter> filter;
    ComPtr<IMemAllocator> allocator;
    CClassFactory factory{&g_Templates[0]};
};

// The rows share one fixture and run in order. Each call is made with operator new failing, and
// its check runs once allocation works again, to show that the same object is unchanged and still
// usable.
TEST_F(ComBoundaryTest, MethodsThatAllocateFailOrDoWithoutWhenNewFails) {
    const struct {
        const char* what;
        std::function<HRESULT(ComBoundaryTest&)> call; // made while operator new fails
        HRESULT result;
        std::function<void(ComBoundaryTest&)> check; // what the call left behind
    } cases[] = {
        {"JoinFilterGraph copies a long name",
         [](ComBoundaryTest& t) {
             // The name has 30 characters so that its copy needs an allocation; a short one could
             // fit inside a string object and never meet the failure.
             return t.filter->JoinFilterGraph(t.graph.Get(), L"A name beyond the short string");
         },
         E_OUTOFMEMORY,
         [](ComBoundaryTest& t) {
             FILTER_INFO info{};
             ASSERT_EQ(t.filter->QueryFilterInfo(&info), S_OK);
             EXPECT_EQ(info.pGraph, nullptr);
             EXPECT_STREQ(info.achName, L"");
             EXPECT_EQ(t.filter->JoinFilterGraph(t.graph.Get(), L"A name beyond the short one"),
                       S_OK);
         }},
        {"the class factory makes its object",
         [](ComBoundaryTest& t) {
             // Starts as a non-null marker, never dereferenced: a factory that fails without
             // clearing the pointer yields E_UNEXPECTED here and misses the expected
             // E_OUTOFMEMORY.
             IUnknown* made = reinterpret_cast<IUnknown*>(1);
             const HRESULT hr =
                 t.factory.CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&made));
             return made ? E_UNEXPECTED : hr;
         },
         E_OUTOFMEMORY,
         [](ComBoundaryTest& t) {
             ComPtr<IUnknown> made;
             EXPECT_EQ(t.factory.CreateInstance(nullptr, IID_PPV_ARGS(&made)), S_OK);
         }},
        {"Commit makes the lists of samples",
         [](ComBoundaryTest& t) { return t.allocator->Commit(); }, E_OUTOFMEMORY,
         [](ComBoundaryTest& t) {
             ComPtr<IMediaSample> sample;
             EXPECT_EQ(t.allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT),
                       VFW_E_NOT_COMMITTED);
             EXPECT_EQ(t.allocator->Commit(), S_OK);
         }},
        {"registration names the class keys",
         [](ComBoundaryTest&) { return AMovieDllRegisterServer2(TRUE); }, S_OK,
         [](ComBoundaryTest&) {
             EXPECT_TRUE(ClassKeyExists(CLSID_BoundaryObject));
             EXPECT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
             EXPECT_FALSE(ClassKeyExists(CLSID_BoundaryObject));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HRESULT hr = S_OK;
        bool escaped = false;
        {
            // The inner scope ends the refusal before any test macro runs, since reporting a
            // failure allocates too. For the same reason the handler only sets a flag.
            ScopedRefusedNew refused;
            try {
                hr = c.call(*this);
            } catch (...) {
                escaped = true;
            }
        }
        if (escaped) {
            ADD_FAILURE() << "an exception left the method";
            // After an exception there is no result to compare, and the row's check is skipped.
            continue;
        }
        EXPECT_EQ(hr, c.result);
        c.check(*this);
    }
}

} // namespace

// Serves both the fixture's factory, which points at entry 0, and the registration calls, so the
// class created is also the one whose key is looked up.
CFactoryTemplate g_Templates[] = {
    {L"VXDump boundary test object", &CLSID_BoundaryObject, BoundaryObject::CreateInstance, nullptr,
     nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
