// What any sink at the end of one of the runtime's graphs owes the graph and the filter upstream:
// completion of a run with nothing connected, and a clear refusal of a peer that only pulls.
#include "tests/filter/dump_fixture.h"
#include "tests/support/wave_file.h"

#include <evcode.h>
#include <vfwmsgs.h>

namespace {

const DWORD eventWaitMs = 10000;

class SinkContractTest : public DumpTest {
protected:
    SinkContractTest() { EXPECT_EQ(graph.CreateResult(), S_OK); }
    ~SinkContractTest() override { graph.Stop(); }

    // The runtime's file source on a WAV file whose data chunk is `data`, added to the graph.
    ComPtr<IPin> FileSourceOn(const Bytes& data) {
        std::wstring file = scratch.File(L"input.wav");
        EXPECT_TRUE(WriteFileBytes(file, WaveFile(8000, data)));
        ComPtr<IBaseFilter> reader;
        EXPECT_EQ(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&reader)),
                  S_OK);
        if (!reader) {
            return nullptr;
        }
        EXPECT_EQ(graph.AddFilter(reader.Get(), L"File source"), S_OK);
        ComPtr<IFileSourceFilter> source;
        EXPECT_EQ(reader.As(&source), S_OK);
        EXPECT_EQ(source->Load(file.c_str(), nullptr), S_OK);
        return FirstPin(reader.Get(), PINDIR_OUTPUT);
    }

    TestGraph graph;
};

TEST_F(SinkContractTest, UnconnectedFilterCompletesEveryRunOnceAndNeverWhilePaused) {
    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    ASSERT_EQ(graph.AddFilter(filter.Get(), L"Dump"), S_OK);

    ASSERT_EQ(graph.Pause(), S_OK);
    EXPECT_EQ(graph.CountEvents(EC_COMPLETE, 300), 0);
    ASSERT_EQ(graph.Run(), S_OK);
    long code = 0;
    EXPECT_EQ(graph.Events()->WaitForCompletion(eventWaitMs, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(graph.Stop(), S_OK);
        ASSERT_EQ(graph.Run(), S_OK);
        EXPECT_EQ(graph.WaitForComplete(eventWaitMs), S_OK);
        EXPECT_EQ(graph.CountEvents(EC_COMPLETE, 300), 0);
    }
    EXPECT_EQ(graph.Stop(), S_OK);
}

TEST_F(SinkContractTest, PeerThatOnlyPullsIsRefusedAndTheGraphBuilderPutsAParserBetween) {
    const Bytes pcm = Pattern(48000, 7);
    ComPtr<IPin> readerOut = FileSourceOn(pcm);
    ASSERT_TRUE(readerOut);
    ASSERT_EQ(graph.AddFilter(filter.Get(), L"Dump"), S_OK);

    // The file source turns the refusal into a failure of its own.
    EXPECT_TRUE(FAILED(graph.ConnectDirect(readerOut.Get(), pin.Get())));
    AM_MEDIA_TYPE stream{};
    stream.majortype = MEDIATYPE_Stream;
    EXPECT_EQ(pin->ReceiveConnection(readerOut.Get(), &stream), VFW_E_NO_TRANSPORT);
    ComPtr<IPin> peer;
    EXPECT_EQ(pin->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);

    ASSERT_EQ(graph.Graph()->Connect(readerOut.Get(), pin.Get()), S_OK);
    ASSERT_EQ(pin->ConnectedTo(&peer), S_OK);
    EXPECT_NE(peer.Get(), readerOut.Get());

    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    EXPECT_EQ(graph.WaitForComplete(eventWaitMs), S_OK);
    ASSERT_EQ(graph.Stop(), S_OK);
    ASSERT_EQ(dispatch->CloseFile(), S_OK);
    EXPECT_EQ(ReadFileBytes(path), pcm);
}

} // namespace
