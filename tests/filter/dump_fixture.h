#pragma once
// The dump object made by its creation function, as the class factory makes it, with the host's
// interfaces on it; and the same object in the runtime's filter graph behind the test push source.
#include "dump/dump.h"
#include "tools/common/com_scope.h"
#include "tools/common/graph.h"
#include "tools/common/push_source.h"
#include "tests/filter/host_callbacks.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>
#include <wrl/client.h>

#include <initializer_list>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;
using Bytes = std::vector<BYTE>;

// Bytes that differ from one payload to the next, so that order and loss show in a file.
Bytes Pattern(size_t length, BYTE seed);
PushSample Payload(Bytes bytes, bool sync = false);
PushSample TimedPayload(Bytes bytes, bool sync, REFERENCE_TIME start);
Bytes Concatenation(std::initializer_list<Bytes> parts);
// `count` payloads of `length` bytes, each with a pattern of its own.
std::vector<PushSample> Pieces(int count, size_t length);

class DumpTest : public testing::Test {
protected:
    DumpTest();
    // Drops every reference the test holds; the last one destroys the object.
    void ReleaseDump();

    ComScope com;
    ScratchFolder scratch;
    std::wstring path = scratch.File(L"out.bin");
    // Outlives the object, whose last Stop may still call them.
    HostCallbacks callbacks;
    CDump* dump = nullptr; // kept alive by the interfaces below
    ComPtr<IBaseFilter> filter;
    ComPtr<IFileSinkFilter> sink;
    ComPtr<IVXDumpDispatch> dispatch;
    ComPtr<IVXDumpDispatch2> dispatch2;
    ComPtr<IVXDumpDispatch3> dispatch3;
    ComPtr<IVXDumpDispatch4> dispatch4;
    ComPtr<IVXDumpDispatch5> dispatch5;
    ComPtr<IPin> pin;
};

class DumpGraphTest : public DumpTest {
protected:
    DumpGraphTest();
    ~DumpGraphTest() override;

    // Delivers each payload synchronously and expects Receive's result.
    void DeliverAll(const std::vector<PushSample>& samples, HRESULT expected = S_OK);

    TestGraph graph;
    ComPtr<PushSource> source = PushSource::Create();
};
