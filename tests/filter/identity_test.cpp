// The dump object's COM identity: its QueryInterface table, the pass-through made once, the filter
// and the pin answering for the same object, aggregation, and creation with its failure paths.
#include "baseclasses/pos_passthru.h"
#include "tests/support/dump_test_access.h"
#include "filter/dump_filter.h"
#include "filter/dump_input_pin.h"
#include "tests/filter/dump_fixture.h"
#include "tests/filter/refused_allocation.h"
#include "tests/output/import_patch.h"

#include <atomic>
#include <functional>
#include <ostream>
#include <thread>

VXDUMP_IMPORT_SLOT(VirtualAlloc, 16);

namespace {

IUnknown* Inner(CDump* dump) {
    // INonDelegatingUnknown has the same three methods in the same order as IUnknown, so the
    // object's own reference count and table can be used through an IUnknown pointer. The
    // static_cast has to come first, to pick the right base inside CDump.
    return reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(dump));
}

ULONG References(IUnknown* unknown) {
    // Release returns the count that is left, so the pair reads the count without changing it. The
    // value is exact while no other thread touches the object.
    unknown->AddRef();
    return unknown->Release();
}

enum class Answerer { Dump, Filter, PassThru, Inner };

struct QueryCase {
    const char* label;
    IID iid;
    Answerer answerer;
    // A function rather than a stored pointer, because the pass-through doesn't exist until it is
    // queried for; the address has to be worked out after the query.
    std::function<void*(CDump*)> expected;
};

// The interfaces in the order in which QueryInterface compares them.
const QueryCase kQueryTable[] = {
    {"IVXDumpDispatch5", IID_IVXDumpDispatch5, Answerer::Dump,
     [](CDump* d) -> void* { return static_cast<IVXDumpDispatch5*>(d); }},
    {"IVXDumpDispatch4", IID_IVXDumpDispatch4, Answerer::Dump,
     [](CDump* d) -> void* { return static_cast<IVXDumpDispatch4*>(d); }},
    {"IVXDumpDispatch3", IID_IVXDumpDispatch3, Answerer::Dump,
     [](CDump* d) -> void* { return static_cast<IVXDumpDispatch3*>(d); }},
    {"IVXDumpDispatch2", IID_IVXDumpDispatch2, Answerer::Dump,
     [](CDump* d) -> void* { return static_cast<IVXDumpDispatch2*>(d); }},
    {"ISpecifyPropertyPages", IID_ISpecifyPropertyPages, Answerer::Dump,
     [](CDump* d) -> void* { return static_cast<ISpecifyPropertyPages*>(d); }},
    {"IVXDumpDispatch", IID_IVXDumpDispatch, Answerer::Dump,
     [](CDump* d) -> void* { return static_cast<IVXDumpDispatch*>(d); }},
    {"IFileSinkFilter", IID_IFileSinkFilter, Answerer::Dump,
     [](CDump* d) -> void* { return static_cast<IFileSinkFilter*>(d); }},
    {"IBaseFilter", IID_IBaseFilter, Answerer::Filter,
     [](CDump* d) -> void* { return static_cast<IBaseFilter*>(d->Filter()); }},
    {"IMediaFilter", IID_IMediaFilter, Answerer::Filter,
     [](CDump* d) -> void* { return static_cast<IBaseFilter*>(d->Filter()); }},
    {"IPersist", IID_IPersist, Answerer::Filter,
     [](CDump* d) -> void* { return static_cast<IBaseFilter*>(d->Filter()); }},
    {"IMediaPosition", IID_IMediaPosition, Answerer::PassThru,
     [](CDump* d) -> void* { return static_cast<IMediaPosition*>(CDumpTestAccess::PassThru(*d)); }},
    {"IMediaSeeking", IID_IMediaSeeking, Answerer::PassThru,
     [](CDump* d) -> void* { return static_cast<IMediaSeeking*>(CDumpTestAccess::PassThru(*d)); }},
    {"IUnknown", IID_IUnknown, Answerer::Inner, [](CDump* d) -> void* { return Inner(d); }},
};

TEST_F(DumpTest, AnswersEveryInterfaceOfItsTableWithAReferenceOnItself) {
    IUnknown* inner = Inner(dump);
    for (const QueryCase& c : kQueryTable) {
        SCOPED_TRACE(c.label);
        const ULONG before = References(inner);
        void* answer = nullptr;
        ASSERT_EQ(inner->QueryInterface(c.iid, &answer), S_OK);
        EXPECT_EQ(answer, c.expected(dump));
        // The count is read on the object itself, so an interface answered by the filter or the
        // pass-through must also add its one reference there. The query that first makes the
        // pass-through is held to the same number.
        EXPECT_EQ(References(inner), before + 1);
        static_cast<IUnknown*>(answer)->Release();
    }
}

TEST_F(DumpTest, RefusesOtherInterfacesAndANullOutPointer) {
    for (const IID& iid : {IID_IAMovieSetup, IID_IPin, IID_IMemInputPin, IID_IMediaEventSink}) {
        // Starts as a non-null pointer, so a refusal that forgot to clear the result would show.
        void* answer = this;
        EXPECT_EQ(filter->QueryInterface(iid, &answer), E_NOINTERFACE);
        EXPECT_EQ(answer, nullptr);
    }
    // Another thread holds the filter lock meanwhile: the null test comes before the lock.
    std::atomic<bool> held{false}, done{false};
    // Keeps the filter lock until the null query has returned. If QueryInterface took the lock
    // before its null test, the call would wait for this thread, which in turn waits for done.
    std::thread holder([&] {
        CAutoLock guard(&*dump->FilterLock());
        held = true;
        while (!done) {
            Sleep(1);
        }
    });
    // Without this wait the query could run before the lock is taken and prove nothing.
    while (!held) {
        Sleep(1);
    }
    EXPECT_EQ(Inner(dump)->QueryInterface(IID_IFileSinkFilter, nullptr), E_POINTER);
    done = true;
    holder.join();
}

TEST_F(DumpTest, MakesOnePassThroughForEverySeekingAndPositionQuery) {
    ComPtr<IMediaSeeking> first, second;
    ComPtr<IMediaPosition> position;
    ASSERT_EQ(filter.As(&first), S_OK);
    // Noted after the first query, which makes the pass-through; the two later queries, through
    // other interfaces of the object, must leave this pointer as it is.
    const CPosPassThru* made = CDumpTestAccess::PassThru(*dump);
    ASSERT_EQ(sink.As(&second), S_OK);
    ASSERT_EQ(dispatch->QueryInterface(IID_IMediaPosition,
                                       reinterpret_cast<void**>(position.GetAddressOf())),
              S_OK);

    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(CDumpTestAccess::PassThru(*dump), made);
    // The seeking and position interfaces are different bases of one object and so have different
    // addresses; the cast gives the one to compare with.
    EXPECT_EQ(position.Get(), static_cast<IMediaPosition*>(CDumpTestAccess::PassThru(*dump)));
    ComPtr<IFileSinkFilter> back;
    EXPECT_EQ(position.As(&back), S_OK) << "the pass-through is part of the same object";
    EXPECT_EQ(back.Get(), sink.Get());
}

TEST_F(DumpTest, FilterAndPinAreReachedFromEachOtherAndLeadBackToTheDump) {
    EXPECT_EQ(dump->Filter()->GetPinCount(), 1);
    // With one pin, index 0 is the sole valid one; below and above it GetPin gives null.
    for (int index : {1, -1, 2}) {
        EXPECT_EQ(dump->Filter()->GetPin(index), nullptr) << index;
    }
    EXPECT_EQ(dump->Filter()->GetPin(0), dump->Pin());
    EXPECT_EQ(pin.Get(), static_cast<IPin*>(dump->Pin()));

    PIN_INFO info{};
    ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"Input");
    EXPECT_EQ(info.dir, PINDIR_INPUT);
    ComPtr<IFileSinkFilter> fromPin;
    EXPECT_EQ(info.pFilter->QueryInterface(IID_PPV_ARGS(&fromPin)), S_OK);
    EXPECT_EQ(fromPin.Get(), sink.Get());
    // QueryPinInfo hands out the filter with a reference that the caller owns; keeping it would
    // keep the dump alive after the test.
    info.pFilter->Release();

    CLSID id{};
    EXPECT_EQ(filter->GetClassID(&id), S_OK);
    EXPECT_EQ(id, CLSID_VXDump);
    ComPtr<IMemInputPin> input;
    ASSERT_EQ(pin.As(&input), S_OK);
    // S_OK says that Receive may block, which it does when the ring is full.
    EXPECT_EQ(input->ReceiveCanBlock(), S_OK);
}

TEST_F(DumpTest, NewObjectIsStoppedInNewModeWithNoFileNamed) {
    EXPECT_NE(dump->Filter(), nullptr);
    EXPECT_NE(dump->Pin(), nullptr);
    LONG mode = 0;
    EXPECT_EQ(dispatch2->GetOpenMode(&mode), S_OK);
    EXPECT_EQ(mode, 1);
    // A new object has 0 here, not the 1 that a Stop leaves.
    EXPECT_EQ(CDumpTestAccess::Stream(*dump).runState.load(), 0);
    // The fixture's constructor asked for none of the seeking or position interfaces, so there is
    // no pass-through yet.
    EXPECT_EQ(CDumpTestAccess::PassThru(*dump), nullptr);
    FILTER_STATE state = State_Running;
    EXPECT_EQ(filter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
}

// An outer object that counts the calls its inner object forwards to it.
class Outer final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        ++queries;
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
    // Counts without deleting, because the test keeps this object on its stack.
    STDMETHODIMP_(ULONG) Release() override { return --references; }

    int queries = 0;
    // The test's own reference, so the counts below read 2 and 3 after one and two interfaces are
    // handed out.
    ULONG references = 1;
};

TEST(DumpAggregation, EveryInterfaceOfTheObjectAndItsFilterForwardsToTheOuterObject) {
    ComScope com;
    Outer outer;
    HRESULT created = S_OK;
    CUnknown* inner = CDump::CreateInstance(&outer, &created);
    ASSERT_EQ(created, S_OK);
    ASSERT_NE(inner, nullptr);
    // Creation leaves the inner count at zero. This reference is the test's hold on the inner
    // object, given back by NonDelegatingRelease at the end.
    inner->NonDelegatingAddRef();

    IFileSinkFilter* sink = nullptr;
    ASSERT_EQ(
        inner->NonDelegatingQueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink)),
        S_OK);
    EXPECT_EQ(outer.references, 2u) << "the reference handed out is the outer object's";
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(
        inner->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)),
        S_OK);
    EXPECT_EQ(outer.references, 3u);
    void* other = nullptr;
    // The inner object does offer IVXDumpDispatch, so E_NOINTERFACE here can come from nowhere but
    // the outer object. The filter's refusal of IFileSinkFilter shows the same for the second
    // interface.
    EXPECT_EQ(sink->QueryInterface(IID_IVXDumpDispatch, &other), E_NOINTERFACE);
    EXPECT_EQ(filter->QueryInterface(IID_IFileSinkFilter, &other), E_NOINTERFACE);
    EXPECT_EQ(outer.queries, 2);
    sink->Release();
    filter->Release();
    EXPECT_EQ(outer.references, 1u);

    // The interfaces were counted on the outer object, so the inner one is still at 1; this takes
    // it to 0 and destroys it.
    EXPECT_EQ(inner->NonDelegatingRelease(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
}

LPVOID WINAPI RefuseMemory(LPVOID, SIZE_T, DWORD, DWORD) {
    // Fails as the real function does, with null and a last error, for code that turns the error
    // into a result.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

struct CreationFailure {
    const char* label;
    size_t refusedSize; // 0: the ring's memory is refused instead
    bool objectReturned;
    bool filterMade, pinMade; // in the object returned
};

void PrintTo(const CreationFailure& c, std::ostream* out) {
    *out << c.label;
}

class CreationFailureTest : public testing::TestWithParam<CreationFailure> {};

TEST_P(CreationFailureTest, GivesOutOfMemoryAndLeavesNoObjectOnceTheFactoryDeletesWhatItGot) {
    const CreationFailure& c = GetParam();
    HRESULT created = S_OK;
    CUnknown* object = nullptr;
    if (c.refusedSize) {
        // The refusal lasts for the creation alone; the block ends before the checks, whose own
        // allocations must succeed.
        ScopedRefusedAllocation refused(c.refusedSize);
        object = CDump::CreateInstance(nullptr, &created);
    } else {
        ScopedImportPatch refused(&importSlot_VirtualAlloc, RefuseMemory);
        object = CDump::CreateInstance(nullptr, &created);
    }

    EXPECT_EQ(created, E_OUTOFMEMORY);
    ASSERT_EQ(object != nullptr, c.objectReturned);
    if (object) {
        EXPECT_EQ(static_cast<CDump*>(object)->Filter() != nullptr, c.filterMade);
        EXPECT_EQ(static_cast<CDump*>(object)->Pin() != nullptr, c.pinMade);
    }
    // A failed creation can still return an object, with no reference on it, so it is deleted and
    // not released. When the dump object itself was refused, the pointer is null and the delete
    // does nothing.
    delete object;
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
}

// The flags follow the order of construction: without the filter there is no pin, a refused pin
// leaves the filter made, and refused ring memory leaves neither.
INSTANTIATE_TEST_SUITE_P(
    Allocations, CreationFailureTest,
    testing::Values(CreationFailure{"dump object", sizeof(CDump), false, false, false},
                    CreationFailure{"filter", sizeof(CDumpFilter), true, false, false},
                    CreationFailure{"pin", sizeof(CDumpInputPin), true, true, false},
                    CreationFailure{"ring memory", 0, true, false, false}));

TEST_F(DumpGraphTest, PinConnectsWithAnyMediaTypeEvenWithoutAMajorType) {
    // The fixture has already connected the two pins. The graph's Disconnect acts on one pin, so
    // both ends need a call before they can be connected again.
    ASSERT_EQ(graph.Graph()->Disconnect(pin.Get()), S_OK);
    ASSERT_EQ(graph.Graph()->Disconnect(source->OutputPin()), S_OK);
    // Zeroed, so the major type is GUID_NULL; the subtype alone is set, and both must come back
    // unchanged from the connection.
    AM_MEDIA_TYPE type{};
    type.subtype = MEDIASUBTYPE_MPEG2_TRANSPORT;
    ASSERT_EQ(graph.ConnectDirect(source->OutputPin(), pin.Get(), &type), S_OK);

    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(pin->ConnectionMediaType(&connected), S_OK);
    EXPECT_EQ(connected.majortype, GUID_NULL);
    EXPECT_EQ(connected.subtype, MEDIASUBTYPE_MPEG2_TRANSPORT);
    // The format block of a returned media type belongs to the caller; CoTaskMemFree accepts null
    // when there is none.
    CoTaskMemFree(connected.pbFormat);
}

} // namespace
