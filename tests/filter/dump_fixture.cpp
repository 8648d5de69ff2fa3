/*
 * Makes the samples and the two fixtures that the filter tests run on. Pattern supplies bytes,
 * Payload and TimedPayload wrap them for the push source, and Concatenation joins payloads into
 * the content a file should then have. DumpTest creates the object and collects its interfaces and
 * input pin. DumpGraphTest, constructed after it, connects that pin to the source, so its tests
 * begin with a connected graph that has yet to run.
 */
#include "tests/filter/dump_fixture.h"

Bytes Pattern(size_t length, BYTE seed) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) {
        // The product alone repeats after 256 bytes; i / 251 breaks that period. With seed 1, byte
        // 0 is 1, while byte 256 is 1 + 3328 + 1, which is 2 as a BYTE.
        bytes[i] = static_cast<BYTE>(seed + i * 13 + i / 251);
    }
    return bytes;
}

PushSample Payload(Bytes bytes, bool sync) {
    PushSample sample;
    sample.bytes = std::move(bytes);
    sample.sync = sync;
    return sample;
}

PushSample TimedPayload(Bytes bytes, bool sync, REFERENCE_TIME start) {
    PushSample sample = Payload(std::move(bytes), sync);
    sample.hasStart = sample.hasStop = true;
    sample.start = start;
    sample.stop = start + 400'000;
    return sample;
}

Bytes Concatenation(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::vector<PushSample> Pieces(int count, size_t length) {
    std::vector<PushSample> samples;
    for (int i = 0; i < count; ++i) {
        samples.push_back(Payload(Pattern(length, BYTE(i))));
    }
    return samples;
}

DumpTest::DumpTest() {
    EXPECT_EQ(com.Result(), S_OK);
    HRESULT created = S_OK;
    CUnknown* object = CDump::CreateInstance(nullptr, &created);
    EXPECT_EQ(created, S_OK);
    if (!object) {
        ADD_FAILURE() << "no dump object";
        return;
    }
    dump = static_cast<CDump*>(object);
    // The new object has no reference yet; this query takes the first, and the filter pointer then
    // keeps it alive.
    EXPECT_EQ(object->NonDelegatingQueryInterface(IID_PPV_ARGS(&filter)), S_OK);
    for (HRESULT hr : {filter.As(&sink), filter.As(&dispatch), filter.As(&dispatch2),
                       filter.As(&dispatch3), filter.As(&dispatch4), filter.As(&dispatch5)}) {
        EXPECT_EQ(hr, S_OK);
    }
    pin = FirstPin(filter.Get(), PINDIR_INPUT);
    EXPECT_TRUE(pin);
}

void DumpTest::ReleaseDump() {
    pin.Reset();
    sink.Reset();
    dispatch.Reset();
    dispatch2.Reset();
    dispatch3.Reset();
    dispatch4.Reset();
    dispatch5.Reset();
    filter.Reset();
    dump = nullptr;
}

DumpGraphTest::DumpGraphTest() {
    EXPECT_EQ(graph.CreateResult(), S_OK);
    source->SetAllocatorRequest(4, 1 << 20);
    EXPECT_EQ(graph.AddFilter(source->Filter(), L"Source"), S_OK);
    EXPECT_EQ(graph.AddFilter(filter.Get(), L"Dump"), S_OK);
    EXPECT_EQ(graph.ConnectDirect(source->OutputPin(), pin.Get()), S_OK);
}

DumpGraphTest::~DumpGraphTest() {
    // Runs before the members and DumpTest's are destroyed, so streaming ends while the filter and
    // callbacks still exist.
    graph.Stop();
}

void DumpGraphTest::DeliverAll(const std::vector<PushSample>& samples, HRESULT expected) {
    for (const PushSample& sample : samples) {
        EXPECT_EQ(source->Deliver(sample), expected);
    }
}
