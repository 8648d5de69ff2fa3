// Connecting pins of the base classes to each other: type agreement, the refusals while connected,
// connecting or not stopped, and disconnection.
#include "tests/baseclasses/probe_filter.h"
#include "tests/baseclasses/test_filter.h"
#include "tools/common/com_scope.h"

#include <gtest/gtest.h>
#include <uuids.h>
#include <vfwmsgs.h>
#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace {

// FORMAT_None makes the type a complete one, since a null format type would leave it partial. A
// subtype of MEDIASUBTYPE_NULL does not make it partial, as the tests below rely on.
CMediaType Type(const GUID& major, const GUID& sub) {
    CMediaType type;
    type.majortype = major;
    type.subtype = sub;
    type.formattype = FORMAT_None;
    return type;
}

// One connection attempt per test, from the output of a ProbeFilter to the input pin of a
// TestFilter. `com` is declared first, so it is constructed before the two filters are created.
class ConnectionTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_HRESULT_SUCCEEDED(com.Result()); }
    void TearDown() override {
        // Each end keeps its own record of the connection, so both are disconnected before the
        // filters are released. On a pin that never connected this only answers S_FALSE.
        Input()->Disconnect();
        Output()->Disconnect();
        sink->Release();
        probe->Release();
    }

    IPin* Output() { return &probe->output; }
    IPin* Input() { return sink->Pin(); }

    ComScope com;
    ProbeFilter* probe = new ProbeFilter();
    TestFilter* sink = TestFilter::Create();
};

TEST_F(ConnectionTest, AgreesOnTheFirstProposedTypeThatFits) {
    // The partial type fixes only the major type, Video. The audio proposal therefore cannot fit,
    // and the second one supplies the subtype and format that the caller left open.
    probe->output.Propose(
        {Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM), Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24)});
    CMediaType partial;
    partial.majortype = MEDIATYPE_Video;
    ASSERT_EQ(Output()->Connect(Input(), &partial), S_OK);

    CMediaType expected = Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
    for (IPin* pin : {Output(), Input()}) {
        AM_MEDIA_TYPE type{};
        ASSERT_EQ(pin->ConnectionMediaType(&type), S_OK);
        EXPECT_TRUE(CMediaType(type) == expected);
        // ConnectionMediaType fills a structure that the caller owns, so its format block has to
        // be freed on each pass.
        FreeMediaType(type);
    }
    ComPtr<IPin> peer;
    ASSERT_EQ(Input()->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer.Get(), Output());
    peer.Reset();
    ASSERT_EQ(Output()->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer.Get(), Input());
}

TEST_F(ConnectionTest, ConnectsWithACompleteTypeAsGiven) {
    // Nothing has been proposed here, so the connection can succeed only by using the caller's
    // type unchanged.
    CMediaType complete = Type(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT);
    ASSERT_EQ(Output()->Connect(Input(), &complete), S_OK);
    EXPECT_TRUE(sink->Pin()->CurrentMediaType() == complete);
}

TEST_F(ConnectionTest, RefusesWhatCannotConnect) {
    CMediaType partial;
    // A partial type and a null one both need proposals to complete them. Neither pin has any, so
    // both calls run out of types rather than fail on the argument.
    EXPECT_EQ(Output()->Connect(Input(), &partial), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_EQ(Output()->Connect(Input(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_FALSE(sink->Pin()->IsConnected());
    CMediaType complete = Type(MEDIATYPE_Stream, MEDIASUBTYPE_NULL);
    // Two input pins meet here. The direction is checked both by the pin that starts the
    // connection and by the one that receives it, and the complete type rules out a type error.
    EXPECT_EQ(probe->input.Connect(Input(), &complete), VFW_E_INVALID_DIRECTION);
    EXPECT_EQ(Input()->ReceiveConnection(&probe->input, &complete), VFW_E_INVALID_DIRECTION);
    EXPECT_FALSE(sink->Pin()->IsConnected());
}

TEST_F(ConnectionTest, RefusesWhileConnectedOrNotStopped) {
    CMediaType complete = Type(MEDIATYPE_Stream, MEDIASUBTYPE_NULL);
    ASSERT_EQ(sink->Filter()->Pause(), S_OK);
    // Only the sink is paused and the probe never leaves the stopped state, so the refusal depends
    // on the filter of the receiving pin.
    EXPECT_EQ(Output()->Connect(Input(), &complete), VFW_E_NOT_STOPPED);
    ASSERT_EQ(sink->Filter()->Stop(), S_OK);

    ASSERT_EQ(Output()->Connect(Input(), &complete), S_OK);
    EXPECT_EQ(Output()->Connect(Input(), &complete), VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(Input()->ReceiveConnection(Output(), &complete), VFW_E_ALREADY_CONNECTED);

    ASSERT_EQ(sink->Filter()->Pause(), S_OK);
    EXPECT_EQ(Input()->Disconnect(), VFW_E_NOT_STOPPED);
    // The peer never negotiated an allocator, so the pin has none to decommit.
    EXPECT_EQ(sink->Filter()->Stop(), VFW_E_NO_ALLOCATOR);
    // This succeeds only if the Stop above took effect in spite of its error code, because a pin
    // refuses to disconnect while its filter is not stopped.
    EXPECT_EQ(Input()->Disconnect(), S_OK);
    EXPECT_EQ(Input()->Disconnect(), S_FALSE);
    // S_OK rather than S_FALSE shows that disconnecting the input left the output's side of the
    // connection in place.
    EXPECT_EQ(Output()->Disconnect(), S_OK);
}

TEST_F(ConnectionTest, RefusesWhileConnecting) {
    ProbeFilter* downstream = new ProbeFilter();
    CMediaType complete = Type(MEDIATYPE_Stream, MEDIASUBTYPE_NULL);
    // All three start as S_OK, which none of the checks below expects, so a callback that never
    // ran makes the test fail.
    HRESULT connected = S_OK, received = S_OK, disconnected = S_OK;
    // The peer, called by Connect, turns to the pin that connects to it.
    downstream->input.whileReceiving = [&] {
        connected = Output()->Connect(Input(), &complete);
        received = Output()->ReceiveConnection(Input(), &complete);
        disconnected = Output()->Disconnect();
    };
    // The outer Connect still has to succeed although the three calls nested in it were refused.
    ASSERT_EQ(Output()->Connect(&downstream->input, &complete), S_OK);
    EXPECT_EQ(connected, VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(received, VFW_E_ALREADY_CONNECTED);
    // Halfway through connecting, Disconnect is an error, not the S_FALSE of an unconnected pin.
    EXPECT_EQ(disconnected, VFW_E_WRONG_STATE);
    EXPECT_FALSE(sink->Pin()->IsConnected());

    // The claim ends with the Connect.
    EXPECT_EQ(Output()->Disconnect(), S_OK);
    EXPECT_EQ(downstream->input.Disconnect(), S_OK);
    downstream->Release();
}

} // namespace
