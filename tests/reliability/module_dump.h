#pragma once
// A VXDump filter made from the built module file, as a host makes it, with every interface a
// host uses; and the same filter in the runtime's filter graph behind the test push source.
#include "include/vxdump.h"
#include "tools/common/com_scope.h"
#include "tools/common/graph.h"
#include "tools/common/push_source.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;
using Bytes = std::vector<BYTE>;

// Bytes that differ from one payload to the next, so that loss and reordering show in a file.
Bytes Pattern(size_t length, unsigned seed);
PushSample Payload(Bytes bytes, bool sync = false);
Bytes Concatenation(const std::vector<Bytes>& parts);

// One filter of the module with the host's interfaces on it.
struct ModuleDump {
    // Creates a new filter from the module, which is loaded once for the whole program.
    HRESULT Create();
    void Release();

    ComPtr<IBaseFilter> filter;
    ComPtr<IFileSinkFilter> sink;
    ComPtr<IVXDumpDispatch> dispatch;
    ComPtr<IVXDumpDispatch2> dispatch2;
    ComPtr<IVXDumpDispatch3> dispatch3;
    ComPtr<IVXDumpDispatch4> dispatch4;
    ComPtr<IVXDumpDispatch5> dispatch5;
    ComPtr<IPin> pin;
    ComPtr<IMemInputPin> input;

    LONGLONG BytesWritten() const;
};

// What the process holds, counted with the platform's own calls.
struct ProcessResources {
    static ProcessResources Now();
    DWORD threads = 0;
    DWORD handles = 0;
    SIZE_T privateBytes = 0; // committed memory of the process
};

class ModuleGraphTest : public testing::Test {
protected:
    ModuleGraphTest();
    ~ModuleGraphTest() override;

    // Delivers each payload synchronously and expects Receive's result.
    void DeliverAll(const std::vector<PushSample>& samples, HRESULT expected = S_OK);
    // Names the file, runs the graph with the payloads, stops and closes the file.
    void RecordFile(const std::wstring& name, const std::vector<Bytes>& payloads);

    ComScope com;
    ScratchFolder scratch;
    std::wstring path = scratch.File(L"out.bin");
    TestGraph graph;
    ComPtr<PushSource> source = PushSource::Create();
    ModuleDump dump;
};
