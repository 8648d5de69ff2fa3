/*
 * Makes the filter under test from the module, connects it behind a push source in a graph and
 * feeds it bytes that can be generated again for comparison. Filters share one module object per
 * process, while each fixture owns its graph, source and filter. The fixture's constructor makes
 * the connection, so a test only names a file, runs, delivers and stops before it reads the
 * result.
 */
#include "tests/reliability/module_dump.h"
#include "tests/support/build_path.h"
#include "tests/support/process_counts.h"

#include "tools/common/vxdump_module.h"

#include <psapi.h>

namespace {

// Loaded on first use and kept until the process ends, like a host that keeps its filters' module.
const VXDumpModule& TheModule() {
    static VXDumpModule* module = [] {
        auto* loaded = new VXDumpModule;
        loaded->Load(BuildFile(VXDUMP_MODULE_FILE));
        return loaded;
    }();
    return *module;
}

} // namespace

Bytes Pattern(size_t length, unsigned seed) {
    Bytes bytes(length);
    unsigned state = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; ++i) {
        // The low byte of this generator repeats every 256 steps, so bits 16 to 23 are used. Seed
        // 0 starts at state 1, steps to 1103527590 and gives 0xC6 first.
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<BYTE>(state >> 16);
    }
    return bytes;
}

PushSample Payload(Bytes bytes, bool sync) {
    PushSample sample;
    sample.bytes = std::move(bytes);
    sample.sync = sync;
    return sample;
}

Bytes Concatenation(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

HRESULT ModuleDump::Create() {
    HRESULT hr = TheModule().CreateFilter(&filter);
    if (FAILED(hr)) {
        return hr;
    }
    // The whole list is evaluated before the loop looks at it, so one failure does not stop the
    // later queries; the first failure is returned.
    for (HRESULT step :
         {filter.As(&sink), filter.As(&dispatch), filter.As(&dispatch2), filter.As(&dispatch3),
          filter.As(&dispatch4), filter.As(&dispatch5), filter->FindPin(L"Input", &pin)}) {
        if (FAILED(step)) {
            return step;
        }
    }
    return pin.As(&input);
}

// Each interface holds its own reference, so one left out here would keep the filter alive.
void ModuleDump::Release() {
    input.Reset();
    pin.Reset();
    sink.Reset();
    dispatch.Reset();
    dispatch2.Reset();
    dispatch3.Reset();
    dispatch4.Reset();
    dispatch5.Reset();
    filter.Reset();
}

LONGLONG ModuleDump::BytesWritten() const {
    // No count can be -1, so a failed call that leaves it alone does not pass for an empty file.
    LONGLONG bytes = -1;
    EXPECT_EQ(dispatch3->GetBytesWritten(&bytes), S_OK);
    return bytes;
}

ProcessResources ProcessResources::Now() {
    ProcessResources now;
    now.threads = CountThreads();
    now.handles = CountHandles();
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof(memory);
    // On failure privateBytes stays 0, which the soak test rejects.
    if (GetProcessMemoryInfo(GetCurrentProcess(),
                             reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof(memory))) {
        // This runtime leaves the private count at 0 and reports the commit charge instead.
        now.privateBytes = memory.PrivateUsage ? memory.PrivateUsage : memory.PagefileUsage;
    }
    return now;
}

ModuleGraphTest::ModuleGraphTest() {
    EXPECT_EQ(com.Result(), S_OK);
    EXPECT_EQ(graph.CreateResult(), S_OK);
    if (HRESULT created = dump.Create(); FAILED(created)) {
        ADD_FAILURE() << "no filter from the module: 0x" << std::hex << created;
        return;
    }
    // Set before connecting, because the pins agree on the allocator then.
    source->SetAllocatorRequest(4, 1 << 20);
    EXPECT_EQ(graph.AddFilter(source->Filter(), L"Source"), S_OK);
    EXPECT_EQ(graph.AddFilter(dump.filter.Get(), L"Dump"), S_OK);
    EXPECT_EQ(graph.ConnectDirect(source->OutputPin(), dump.pin.Get()), S_OK);
}

ModuleGraphTest::~ModuleGraphTest() {
    // A failed assertion can leave a test with its graph running, so it is stopped before the
    // members go.
    graph.Stop();
}

void ModuleGraphTest::DeliverAll(const std::vector<PushSample>& samples, HRESULT expected) {
    for (const PushSample& sample : samples) {
        EXPECT_EQ(source->Deliver(sample), expected);
    }
}

void ModuleGraphTest::RecordFile(const std::wstring& name, const std::vector<Bytes>& payloads) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(dump.sink->SetFileName(name.c_str(), nullptr), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    for (const Bytes& payload : payloads) {
        EXPECT_EQ(source->Deliver(Payload(payload)), S_OK);
    }
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(dump.dispatch->CloseFile(), S_OK);
}
