// The base filter and input pin on their own: identity, state and clock, graph membership, pin
// information, allocator answers and the streaming checks.
#include "tests/baseclasses/test_filter.h"
#include "tools/common/com_scope.h"

#include <gtest/gtest.h>
#include <uuids.h>
#include <vfwmsgs.h>
#include <wrl/client.h>

#include <cstring>
#include <string>

using Microsoft::WRL::ComPtr;

namespace {

// Adds a reference first so that the Release cannot destroy the object, and returns the count as
// it was before the call.
ULONG RefCount(IUnknown* unknown) {
    unknown->AddRef();
    return unknown->Release();
}

// Gives each test a stopped, unconnected filter outside any graph. The fixture owns one reference
// to the filter and gives it back in TearDown.
class FilterTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_HRESULT_SUCCEEDED(com.Result()); }
    void TearDown() override { filter->Release(); }

    ComScope com;
    TestFilter* filter = TestFilter::Create();
    // Borrowed from the filter and never released here, so it is valid only as long as `filter`
    // is. It must be declared after `filter`, which its initialiser reads.
    TestInputPin* pin = filter->Pin();
};

TEST_F(FilterTest, AnswersItsInterfacesThroughTheBaseFilterPointer) {
    IBaseFilter* base = filter->Filter();
    // The three interfaces form a single inheritance chain, so one pointer has to serve for all of
    // them.
    for (const IID* iid : {&IID_IBaseFilter, &IID_IMediaFilter, &IID_IPersist}) {
        ComPtr<IUnknown> answer;
        ASSERT_EQ(base->QueryInterface(*iid, &answer), S_OK);
        EXPECT_EQ(answer.Get(), static_cast<IUnknown*>(base));
    }
    ComPtr<IAMovieSetup> setup;
    ASSERT_EQ(base->QueryInterface(IID_PPV_ARGS(&setup)), S_OK);
    // S_FALSE is a success code, so a caller that tests with SUCCEEDED carries on although nothing
    // was registered.
    EXPECT_EQ(setup->Register(), S_FALSE);
    EXPECT_EQ(setup->Unregister(), S_FALSE);
    ComPtr<IStream> none;
    EXPECT_EQ(base->QueryInterface(IID_PPV_ARGS(&none)), E_NOINTERFACE);

    CLSID id = CLSID_NULL;
    EXPECT_EQ(base->GetClassID(&id), S_OK);
    EXPECT_NE(id, CLSID_NULL);
    LPWSTR vendor = nullptr;
    EXPECT_EQ(base->QueryVendorInfo(&vendor), E_NOTIMPL);
}

TEST_F(FilterTest, KeepsStateAndReferenceClock) {
    // Starts as a state the filter is not in, so the check for State_Stopped proves that GetState
    // wrote it.
    FILTER_STATE state = State_Running;
    EXPECT_EQ(filter->GetState(0, nullptr), E_POINTER);
    EXPECT_EQ(filter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    REFERENCE_TIME streamTime = 0;
    EXPECT_EQ(filter->StreamTime(&streamTime), VFW_E_NO_CLOCK);

    ComPtr<IReferenceClock> clock;
    ASSERT_HRESULT_SUCCEEDED(
        CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&clock)));
    // The count is taken while only the test's own references exist. Setting the clock has to add
    // exactly one, and clearing it has to give that one back.
    ULONG before = RefCount(clock.Get());
    EXPECT_EQ(filter->SetSyncSource(clock.Get()), S_OK);
    EXPECT_EQ(RefCount(clock.Get()), before + 1);
    ComPtr<IReferenceClock> current;
    EXPECT_EQ(filter->GetSyncSource(&current), S_OK);
    EXPECT_EQ(current.Get(), clock.Get());
    // GetSyncSource returned a counted reference. Left in place, it would raise the later count by
    // one.
    current.Reset();

    REFERENCE_TIME start = 0, after = 0;
    ASSERT_HRESULT_SUCCEEDED(clock->GetTime(&start));
    EXPECT_EQ(filter->Run(start), S_OK);
    EXPECT_EQ(filter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    EXPECT_HRESULT_SUCCEEDED(filter->StreamTime(&streamTime));
    ASSERT_HRESULT_SUCCEEDED(clock->GetTime(&after));
    EXPECT_GE(streamTime, 0);
    // Stream time is the clock's time minus the start passed to Run. The filter reads the clock
    // between the two readings taken here: with a start of 1000, a reading of 1400 inside the
    // filter and 1500 afterwards, the result is 400 and the bound 500.
    EXPECT_LE(streamTime, after - start);

    // The clock is taken away while the filter is running, and the filter must drop its reference
    // at once rather than at Stop.
    EXPECT_EQ(filter->SetSyncSource(nullptr), S_OK);
    EXPECT_EQ(RefCount(clock.Get()), before);
    EXPECT_EQ(filter->GetSyncSource(&current), S_OK);
    EXPECT_EQ(current.Get(), nullptr);
    EXPECT_EQ(filter->Stop(), S_OK);
}

TEST_F(FilterTest, JoinsAGraphWithoutReferencingIt) {
    ComPtr<IFilterGraph> graph;
    ASSERT_HRESULT_SUCCEEDED(
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph)));
    ULONG graphCount = RefCount(graph.Get());
    ULONG filterCount = RefCount(filter->Filter());
    ASSERT_EQ(graph->AddFilter(filter->Filter(), L"Sink"), S_OK);
    // The graph holds a reference to the filter. If the filter held one in return, neither count
    // could reach zero, so its pointer to the graph is uncounted.
    EXPECT_EQ(RefCount(graph.Get()), graphCount);
    EXPECT_EQ(RefCount(filter->Filter()), filterCount + 1);

    FILTER_INFO info{};
    EXPECT_EQ(filter->QueryFilterInfo(nullptr), E_POINTER);
    ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"Sink");
    EXPECT_EQ(info.pGraph, graph.Get());
    // The graph pointer in the answer is counted even though the filter's own is not. The caller
    // has to release it, as the next line does.
    EXPECT_EQ(RefCount(graph.Get()), graphCount + 1);
    info.pGraph->Release();

    ASSERT_EQ(graph->RemoveFilter(filter->Filter()), S_OK);
    // Leaving the graph has to clear both the name and the graph pointer, because nothing counted
    // keeps the graph alive for the filter.
    ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"");
    EXPECT_EQ(info.pGraph, nullptr);
    EXPECT_EQ(RefCount(filter->Filter()), filterCount);
}

TEST_F(FilterTest, FindsItsPinById) {
    ComPtr<IPin> found;
    EXPECT_EQ(filter->FindPin(L"Input", nullptr), E_POINTER);
    ASSERT_EQ(filter->FindPin(L"Input", &found), S_OK);
    EXPECT_EQ(found.Get(), static_cast<IPin*>(pin));
    // Starts as a valid pin, so the null check below shows that a failed search clears the
    // caller's pointer.
    IPin* missing = pin;
    EXPECT_EQ(filter->FindPin(L"Output", &missing), VFW_E_NOT_FOUND);
    EXPECT_EQ(missing, nullptr);
}

TEST_F(FilterTest, PinReportsItselfAndCountsOnTheFilter) {
    // The pin has no lifetime of its own: references to it are counted on the filter, and so the
    // filter's count is what this test watches.
    ULONG filterCount = RefCount(filter->Filter());
    PIN_INFO info{};
    EXPECT_EQ(pin->QueryPinInfo(nullptr), E_POINTER);
    ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.pFilter, filter->Filter());
    EXPECT_EQ(info.dir, PINDIR_INPUT);
    EXPECT_STREQ(info.achName, L"Input");
    EXPECT_EQ(RefCount(filter->Filter()), filterCount + 1);
    // QueryPinInfo returned a counted filter pointer, and the counts below assume that it has been
    // released.
    info.pFilter->Release();

    PIN_DIRECTION direction = PINDIR_OUTPUT;
    EXPECT_EQ(pin->QueryDirection(&direction), S_OK);
    EXPECT_EQ(direction, PINDIR_INPUT);
    LPWSTR id = nullptr;
    ASSERT_EQ(pin->QueryId(&id), S_OK);
    EXPECT_STREQ(id, L"Input");
    // The id is a copy allocated for the caller, not the pin's own string.
    CoTaskMemFree(id);
    ULONG count = 0;
    EXPECT_EQ(pin->QueryInternalConnections(nullptr, &count), E_NOTIMPL);

    ComPtr<IMemInputPin> input;
    ASSERT_EQ(static_cast<IPin*>(pin)->QueryInterface(IID_PPV_ARGS(&input)), S_OK);
    ComPtr<IQualityControl> quality;
    ASSERT_EQ(input->QueryInterface(IID_PPV_ARGS(&quality)), S_OK);
    // `input` and `quality` are two interfaces of the same pin, and each adds one to the filter's
    // count.
    EXPECT_EQ(RefCount(filter->Filter()), filterCount + 2);
    const struct {
        IBaseFilter* sender;
        HRESULT result;
    } notices[] = {{filter->Filter(), S_OK}, {nullptr, E_POINTER}};
    for (const auto& notice : notices) {
        EXPECT_EQ(quality->Notify(notice.sender, Quality{}), notice.result) << notice.sender;
    }
    EXPECT_EQ(quality->SetSink(nullptr), S_OK);
}

TEST_F(FilterTest, UnconnectedPinAnswers) {
    // Set to a real pin beforehand, so that the null check shows that a refused ConnectedTo still
    // clears the pointer.
    IPin* peer = pin;
    EXPECT_EQ(pin->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(peer, nullptr);
    AM_MEDIA_TYPE type;
    // Filled with garbage so that a null pbFormat can only come from the pin. A caller that frees
    // the type after a failure would otherwise free a wild pointer.
    std::memset(&type, 0xAB, sizeof(type));
    EXPECT_EQ(pin->ConnectionMediaType(&type), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(type.pbFormat, nullptr);
    EXPECT_EQ(pin->Disconnect(), S_FALSE);

    // An entirely zeroed type is accepted, so this pin puts no condition on the type. It proposes
    // none either, as the empty enumeration below shows.
    AM_MEDIA_TYPE any{};
    EXPECT_EQ(pin->QueryAccept(&any), S_OK);
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* proposed = nullptr;
    ULONG fetched = 1;
    EXPECT_EQ(types->Next(1, &proposed, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(pin->ReceiveCanBlock(), S_FALSE);
}

TEST_F(FilterTest, InputPinOffersAndKeepsAnAllocator) {
    ALLOCATOR_PROPERTIES requirements{};
    EXPECT_EQ(pin->GetAllocatorRequirements(&requirements), E_NOTIMPL);
    EXPECT_EQ(pin->GetAllocator(nullptr), E_POINTER);

    ComPtr<IMemAllocator> offered, again;
    ASSERT_EQ(pin->GetAllocator(&offered), S_OK);
    // All fields start as 1, so the zeros below must have been written by the allocator, which has
    // no sizes set yet.
    ALLOCATOR_PROPERTIES properties{1, 1, 1, 1};
    ASSERT_EQ(offered->GetProperties(&properties), S_OK);
    EXPECT_EQ(properties.cBuffers, 0);
    EXPECT_EQ(properties.cbBuffer, 0);
    EXPECT_EQ(properties.cbAlign, 0);
    EXPECT_EQ(properties.cbPrefix, 0);
    // The pin keeps the allocator it first offered. A second one would leave the two callers
    // preparing different allocators.
    ASSERT_EQ(pin->GetAllocator(&again), S_OK);
    EXPECT_EQ(again.Get(), offered.Get());

    EXPECT_EQ(pin->NotifyAllocator(nullptr, FALSE), E_POINTER);
    ComPtr<IMemAllocator> own;
    ASSERT_HRESULT_SUCCEEDED(
        CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&own)));
    // The allocator named here replaces the one the pin offered, and the TRUE is remembered as the
    // read-only flag. From then on GetAllocator answers with the new allocator.
    EXPECT_EQ(pin->NotifyAllocator(own.Get(), TRUE), S_OK);
    EXPECT_TRUE(pin->IsReadOnly());
    again.Reset();
    ASSERT_EQ(pin->GetAllocator(&again), S_OK);
    EXPECT_EQ(again.Get(), own.Get());
}

TEST_F(FilterTest, InputPinOffersAnAllocatorOfItsOwnModule) {
    // The runtime's allocator would live in the runtime's module, not among this module's objects.
    const LONG before = CBaseObject::ObjectsActive();
    ComPtr<IMemAllocator> offered;
    ASSERT_EQ(pin->GetAllocator(&offered), S_OK);
    // One more live object in this module: the allocator was created from the base classes' own
    // code.
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);
    ALLOCATOR_PROPERTIES request{2, 100, 16, 0}, actual{};
    ASSERT_EQ(offered->SetProperties(&request, &actual), S_OK);
    // The buffer size is rounded up to a multiple of the alignment: 100 bytes at an alignment of
    // 16 become 7 * 16 = 112.
    EXPECT_EQ(actual.cbBuffer, 112);
}

// Samples from a committed memory allocator of the runtime, each holding one byte.
class SampleSource {
public:
    // `count` is the number of samples that can be held at once. The sizes have to be set before
    // Commit, and GetBuffer delivers only after it.
    explicit SampleSource(long count) {
        CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                         IID_PPV_ARGS(&allocator));
        ALLOCATOR_PROPERTIES request{count, 16, 1, 0}, actual{};
        allocator->SetProperties(&request, &actual);
        allocator->Commit();
    }
    ~SampleSource() { allocator->Decommit(); }

    ComPtr<IMediaSample> Sample(BYTE value) {
        ComPtr<IMediaSample> sample;
        // With no flags, GetBuffer waits until a buffer is free, so asking for more samples than
        // `count` while all are held would hang the test. A failure yields a null sample.
        if (SUCCEEDED(allocator->GetBuffer(&sample, nullptr, nullptr, 0))) {
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            *data = value;
            sample->SetActualDataLength(1);
        }
        return sample;
    }

private:
    ComPtr<IMemAllocator> allocator;
};

TEST_F(FilterTest, ReceiveChecksTheStreamingState) {
    SampleSource samples(3);
    // Declared after its source, so the sample is released before the source decommits its
    // allocator.
    ComPtr<IMediaSample> sample = samples.Sample(1);
    ASSERT_NE(sample.Get(), nullptr);
    EXPECT_EQ(pin->Receive(sample.Get()), VFW_E_WRONG_STATE);
    EXPECT_EQ(pin->EndOfStream(), VFW_E_WRONG_STATE);

    ASSERT_EQ(filter->Pause(), S_OK);
    // While flushing, data and end of stream are turned away with S_FALSE, which is no error,
    // unlike the VFW_E_WRONG_STATE of a stopped filter.
    EXPECT_EQ(pin->BeginFlush(), S_OK);
    EXPECT_EQ(pin->Receive(sample.Get()), S_FALSE);
    EXPECT_EQ(pin->EndOfStream(), S_FALSE);
    EXPECT_EQ(pin->EndFlush(), S_OK);
    EXPECT_EQ(pin->Receive(sample.Get()), S_OK);
    // The same sample was delivered three times and recorded once, so the two refused deliveries
    // left no trace.
    EXPECT_EQ(pin->Bytes(), std::vector<BYTE>{1});
    EXPECT_EQ(filter->Stop(), S_OK);
}

TEST_F(FilterTest, ReceiveMultipleStopsAtTheFirstRefusal) {
    SampleSource source(3);
    ComPtr<IMediaSample> held[] = {source.Sample(1), source.Sample(2), source.Sample(3)};
    IMediaSample* samples[] = {held[0].Get(), held[1].Get(), held[2].Get()};
    ASSERT_EQ(filter->Pause(), S_OK);

    long processed = -1;
    // An empty batch succeeds and must still write the count, which starts as -1 to show it.
    EXPECT_EQ(pin->ReceiveMultiple(samples, 0, &processed), S_OK);
    EXPECT_EQ(processed, 0);
    EXPECT_EQ(pin->ReceiveMultiple(samples, 2, &processed), S_OK);
    EXPECT_EQ(processed, 2);
    // The pin takes one more sample and then answers S_FALSE. Of the batch of three only the first
    // is processed, so the bytes are 1 and 2 from the earlier batch and 1 from this one.
    pin->RefuseAfter(1, S_FALSE);
    EXPECT_EQ(pin->ReceiveMultiple(samples, 3, &processed), S_FALSE);
    EXPECT_EQ(processed, 1);
    EXPECT_EQ(pin->Bytes(), (std::vector<BYTE>{1, 2, 1}));
    EXPECT_EQ(filter->Stop(), S_OK);
}

TEST_F(FilterTest, RecordsTheSegment) {
    // The three values are passed on separately and differ from each other, so a mix-up between
    // them would show.
    EXPECT_EQ(pin->NewSegment(10, 20, 2.0), S_OK);
    EXPECT_EQ(pin->SegmentStart(), 10);
    EXPECT_EQ(pin->SegmentStop(), 20);
    EXPECT_EQ(pin->SegmentRate(), 2.0);
}

} // namespace
