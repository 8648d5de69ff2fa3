/*
 * Tests CPosPassThru, which answers seeking and position calls for a pin by handing them to the
 * pin connected to it. The fixture builds a small graph, and the tests choose a pin for each
 * situation: not connected, connected to a peer without the interfaces, or connected to the wave
 * parser, which can seek. Reference counting is checked separately, with an owner that only
 * counts.
 */
#include "baseclasses/pos_passthru.h"
#include "tools/common/graph.h"
#include "tests/support/scratch.h"
#include "tests/support/wave_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Microsoft::WRL::ComPtr;

// Counts references on the owner so the test can see that the pass-through
// takes its references there.
class Owner : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++count; }
    STDMETHODIMP_(ULONG) Release() override { return --count; }
    ULONG count = 1;
};

// File source -> wave parser, and a null renderer not yet connected.
class PosPassThruGraph : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(graph.CreateResult(), S_OK);
        std::wstring file = scratch.File(L"two_seconds.wav");
        // 32000 bytes for 16000 samples means two bytes per sample; at 8000 samples per second
        // that gives two seconds.
        ASSERT_TRUE(WriteFileBytes(file, WaveFile(8000, std::vector<BYTE>(32000))));
        ComPtr<IBaseFilter> reader = Add(CLSID_AsyncReader, L"reader");
        ComPtr<IBaseFilter> parser = Add(WaveParserClassId, L"parser");
        ComPtr<IBaseFilter> renderer = Add(NullRendererClassId, L"renderer");
        // Add returns an empty pointer when a filter cannot be created, so all three are checked
        // here before any is used.
        ASSERT_TRUE(reader && parser && renderer);
        ComPtr<IFileSourceFilter> source;
        ASSERT_EQ(reader.As(&source), S_OK);
        ASSERT_EQ(source->Load(file.c_str(), nullptr), S_OK);
        readerOut = FirstPin(reader.Get(), PINDIR_OUTPUT);
        parserIn = FirstPin(parser.Get(), PINDIR_INPUT);
        ASSERT_EQ(graph.ConnectDirect(readerOut.Get(), parserIn.Get()), S_OK);
        parserOut = FirstPin(parser.Get(), PINDIR_OUTPUT);
        rendererIn = FirstPin(renderer.Get(), PINDIR_INPUT);
        ASSERT_TRUE(parserOut && rendererIn);
    }
    ComPtr<IBaseFilter> Add(const CLSID& clsid, LPCWSTR name) {
        ComPtr<IBaseFilter> filter;
        if (SUCCEEDED(
                CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter)))) {
            graph.AddFilter(filter.Get(), name);
        }
        return filter;
    }

    // Members are destroyed in reverse order: the pins are released first, then the graph, then
    // the scratch folder with the wave file. The COM scope comes first here so that it ends last,
    // after the COM pointers are gone.
    ComScope com;
    ScratchFolder scratch;
    TestGraph graph;
    ComPtr<IPin> readerOut;
    ComPtr<IPin> parserIn;
    ComPtr<IPin> parserOut;
    ComPtr<IPin> rendererIn;
};

TEST(PosPassThru, NoPinIsReportedThroughTheResult) {
    Owner owner;
    HRESULT result = S_OK;
    // The constructor cannot return an error, so the object exists even though it failed. No
    // reference was taken, hence the plain delete.
    auto* passThru = new CPosPassThru(nullptr, &owner, &result, nullptr);
    EXPECT_EQ(result, E_POINTER);
    delete passThru;
}

TEST_F(PosPassThruGraph, AnswersItsInterfacesWithReferencesOnTheOwner) {
    Owner owner;
    HRESULT result = S_OK;
    auto* passThru = new CPosPassThru(nullptr, &owner, &result, rendererIn.Get());
    ASSERT_EQ(result, S_OK);
    // This count belongs to the object itself and keeps it alive. The interface references below
    // go to the owner and do not.
    passThru->NonDelegatingAddRef();

    IMediaSeeking* seeking = nullptr;
    IMediaPosition* position = nullptr;
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(passThru->NonDelegatingQueryInterface(IID_IMediaSeeking,
                                                    reinterpret_cast<void**>(&seeking)),
              S_OK);
    ASSERT_EQ(passThru->NonDelegatingQueryInterface(IID_IMediaPosition,
                                                    reinterpret_cast<void**>(&position)),
              S_OK);
    ASSERT_EQ(
        passThru->NonDelegatingQueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)),
        S_OK);
    // IMediaPosition derives from IDispatch, so one pointer serves both.
    EXPECT_EQ(static_cast<void*>(dispatch), static_cast<void*>(position));
    // The initial 1 and one for each of the three interfaces.
    EXPECT_EQ(owner.count, 4u);
    // Preset to a valid address, so that the null afterwards shows that a failed query clears the
    // output.
    void* other = &owner;
    EXPECT_EQ(passThru->NonDelegatingQueryInterface(IID_IBaseFilter, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    // Preset to 7 so that the 0 must have been written. No type information is offered, and the
    // other dispatch methods are not implemented.
    UINT typeInfoCount = 7;
    EXPECT_EQ(position->GetTypeInfoCount(&typeInfoCount), S_OK);
    EXPECT_EQ(typeInfoCount, 0u);
    ITypeInfo* typeInfo = nullptr;
    EXPECT_EQ(position->GetTypeInfo(0, 0, &typeInfo), E_NOTIMPL);
    DISPID id = 0;
    LPOLESTR name = const_cast<LPOLESTR>(L"Duration");
    EXPECT_EQ(position->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), E_NOTIMPL);
    DISPPARAMS none{};
    EXPECT_EQ(position->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              E_NOTIMPL);

    seeking->Release();
    position->Release();
    dispatch->Release();
    EXPECT_EQ(owner.count, 1u);
    // Gives up the reference taken at the start. This has to come last, since the interface
    // pointers lead into this object.
    passThru->NonDelegatingRelease();
}

TEST_F(PosPassThruGraph, UnconnectedPinGivesNotConnected) {
    HRESULT result = S_OK;
    // Can live on the stack because no references are taken on it. GetDuration belongs to
    // IMediaSeeking and get_Duration to IMediaPosition, so both routes are tried.
    CPosPassThru passThru(nullptr, nullptr, &result, rendererIn.Get());
    LONGLONG duration = 0;
    EXPECT_EQ(passThru.GetDuration(&duration), VFW_E_NOT_CONNECTED);
    REFTIME length = 0;
    EXPECT_EQ(passThru.get_Duration(&length), VFW_E_NOT_CONNECTED);
}

TEST_F(PosPassThruGraph, PeerWithoutTheInterfaceGivesNotImplemented) {
    // The file source's output pin offers neither interface.
    void* direct = nullptr;
    // Confirms the precondition, so that E_NOTIMPL below can be put down to the peer. The parser's
    // input pin is connected to this pin, which is therefore the one the pass-through asks.
    ASSERT_EQ(readerOut->QueryInterface(IID_IMediaSeeking, &direct), E_NOINTERFACE);
    ASSERT_EQ(readerOut->QueryInterface(IID_IMediaPosition, &direct), E_NOINTERFACE);
    HRESULT result = S_OK;
    CPosPassThru passThru(nullptr, nullptr, &result, parserIn.Get());
    EXPECT_EQ(passThru.IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), E_NOTIMPL);
    LONGLONG duration = 0;
    EXPECT_EQ(passThru.GetDuration(&duration), E_NOTIMPL);
    REFTIME length = 0;
    EXPECT_EQ(passThru.get_Duration(&length), E_NOTIMPL);
}

TEST_F(PosPassThruGraph, ConnectedPinAnswersWithTheUpstreamSeeking) {
    ASSERT_EQ(graph.ConnectDirect(parserOut.Get(), rendererIn.Get()), S_OK);
    HRESULT result = S_OK;
    CPosPassThru passThru(nullptr, nullptr, &result, rendererIn.Get());

    // 16000 samples at 8000 Hz: two seconds in 100 ns units.
    LONGLONG duration = 0;
    ASSERT_EQ(passThru.GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 20000000);
    EXPECT_EQ(passThru.IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(passThru.IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);

    // A seek through the pass-through moves the upstream pin.
    LONGLONG current = 5000000;
    LONGLONG stop = 15000000;
    ASSERT_EQ(passThru.SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                    AM_SEEKING_AbsolutePositioning),
              S_OK);
    // Asks the parser's pin directly, so the answer does not come through the object under test.
    ComPtr<IMediaSeeking> upstream;
    ASSERT_EQ(parserOut.As(&upstream), S_OK);
    LONGLONG upstreamStop = 0;
    EXPECT_EQ(upstream->GetStopPosition(&upstreamStop), S_OK);
    EXPECT_EQ(upstreamStop, stop);
}

} // namespace
