// Soak: many state cycles on one filter and many filters made, run and released, each file
// checked, with the process's threads, handles and memory counted before and after.
#include "tests/reliability/module_dump.h"

#include <algorithm>

namespace {

// What a leak of one thread, handle or buffer per cycle would far exceed, and what the runtime's
// own pools may add once.
constexpr DWORD kThreadSlack = 4;
constexpr DWORD kHandleSlack = 64;
constexpr SIZE_T kMemorySlack = 16 << 20;

void ExpectNoGrowth(const ProcessResources& before, const ProcessResources& after) {
    ASSERT_GT(before.threads, 0u) << "the counts could not be taken";
    ASSERT_GT(before.handles, 0u);
    ASSERT_GT(before.privateBytes, 0u);
    EXPECT_LE(after.threads, before.threads + kThreadSlack);
    EXPECT_LE(after.handles, before.handles + kHandleSlack);
    EXPECT_LE(after.privateBytes, before.privateBytes + kMemorySlack);
}

class SoakTest : public ModuleGraphTest {};

Bytes CyclePayload(int cycle) {
    return Pattern(size_t(cycle * 397 % 300'000), unsigned(cycle));
}

// Every cycle adds one payload to the open file; every 100 cycles the file is closed, checked
// against the payloads made again, and the next one named.
TEST_F(SoakTest, ThousandPauseRunStopCyclesOnOneFilterLoseNothingAndLeakNothing) {
    constexpr int kCycles = 1000, kCyclesPerFile = 100;
    RecordFile(scratch.File(L"warm.bin"), {Pattern(1000, 0)});
    const ProcessResources before = ProcessResources::Now();
    LONGLONG fileBytes = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const std::wstring name = scratch.File(L"soak" + std::to_wstring(cycle / kCyclesPerFile));
        if (cycle % kCyclesPerFile == 0) {
            ASSERT_EQ(dump.sink->SetFileName(name.c_str(), nullptr), S_OK);
            fileBytes = 0;
        }
        const Bytes payload = CyclePayload(cycle);
        ASSERT_EQ(graph.Pause(), S_OK);
        ASSERT_EQ(graph.Run(), S_OK);
        ASSERT_EQ(source->Deliver(Payload(payload)), S_OK) << "cycle " << cycle;
        ASSERT_EQ(graph.Stop(), S_OK);
        fileBytes += LONGLONG(payload.size());
        if (cycle % kCyclesPerFile == kCyclesPerFile - 1) {
            ASSERT_EQ(dump.BytesWritten(), fileBytes);
            ASSERT_EQ(dump.dispatch->CloseFile(), S_OK);
            const Bytes file = ReadFileBytes(name);
            ASSERT_EQ(LONGLONG(file.size()), fileBytes) << "cycle " << cycle;
            auto at = file.begin();
            for (int c = cycle - kCyclesPerFile + 1; c <= cycle; ++c) {
                const Bytes expected = CyclePayload(c);
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), at)) << "cycle " << c;
                at += std::ptrdiff_t(expected.size());
            }
            DeleteFileW(name.c_str());
        }
    }
    ExpectNoGrowth(before, ProcessResources::Now());
}

// Each cycle makes a filter, puts it into the graph, runs it, takes it out and releases it. The
// graph and the source stay, so that what is counted is what the filters leave behind.
TEST_F(SoakTest, TwoHundredFiltersMadeRunAndReleasedLeaveEachFileWholeAndLeakNothing) {
    ASSERT_EQ(graph.Graph()->RemoveFilter(dump.filter.Get()), S_OK);
    dump.Release();
    const auto cycle = [&](int n) {
        const std::wstring name = scratch.File(L"filter" + std::to_wstring(n));
        const Bytes payload = Pattern(size_t(n * 4099 % 400'000), unsigned(n));
        ModuleDump made;
        ASSERT_EQ(made.Create(), S_OK);
        ASSERT_EQ(made.sink->SetFileName(name.c_str(), nullptr), S_OK);
        ASSERT_EQ(graph.AddFilter(made.filter.Get(), L"Dump"), S_OK);
        ASSERT_EQ(graph.ConnectDirect(source->OutputPin(), made.pin.Get()), S_OK);
        ASSERT_EQ(graph.Run(), S_OK);
        ASSERT_EQ(source->Deliver(Payload(payload)), S_OK);
        ASSERT_EQ(graph.Stop(), S_OK);
        ASSERT_EQ(graph.Graph()->RemoveFilter(made.filter.Get()), S_OK);
        made.Release(); // the last reference closes the file
        ASSERT_EQ(ReadFileBytes(name), payload);
        DeleteFileW(name.c_str());
    };
    cycle(0);
    const ProcessResources before = ProcessResources::Now();
    for (int n = 1; n <= 200 && !HasFatalFailure(); ++n) {
        SCOPED_TRACE(n);
        cycle(n);
    }
    ExpectNoGrowth(before, ProcessResources::Now());
}

} // namespace
