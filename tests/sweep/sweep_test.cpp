// The failure-injection sweep: each scenario is run once to count the module's calls to every
// fallible function it imports, then once for each of those calls with that one call failing.
// After every run: no crash and no hang (the watchdog, re-armed for each run), nothing of the
// module left (objects, memory blocks, threads, handles, message boxes), a failed step or work
// done, and the second pass of the scenario working on the same objects.
#include "include/vxdump.h"
#include "tests/support/message_box_watcher.h"
#include "tests/support/process_counts.h"
#include "tests/support/watchdog.h"
#include "tests/sweep/fault_injection.h"
#include "tests/sweep/known_findings.h"
#include "tests/sweep/sweep_run.h"
#include "tools/common/com_scope.h"

#include <gtest/gtest.h>
#include <strmif.h>
#include <wrl/client.h>

#include <cstring>
#include <string>

namespace {

using Microsoft::WRL::ComPtr;

// Waits for the count of threads to come down: the system takes a thread out of its
// table after the thread's handle is signalled.
bool FallsTo(DWORD (*count)(), DWORD limit) {
    for (int i = 0; i < 500; ++i) {
        if (count() <= limit) {
            return true;
        }
        Sleep(10);
    }
    return false;
}

// The code of a method that a vtable entry leads to: past the this-adjusting thunk that a
// secondary base's entry is (an 8-bit change of rcx, or of the this argument at [esp+4], then a
// jump), when it is one.
const BYTE* MethodCode(const void* entry) {
    const BYTE* code = static_cast<const BYTE*>(entry);
    if (code[0] == 0x48 && code[1] == 0x83 && (code[2] == 0xE9 || code[2] == 0xC1)) {
        code += 4;
    } else if (code[0] == 0x83 && (code[1] == 0x6C || code[1] == 0x44) && code[2] == 0x24 &&
               code[3] == 0x04) {
        code += 5;
    }
    if (code[0] == 0xE9) {
        LONG offset = 0;
        std::memcpy(&offset, code + 1, sizeof offset);
        return code + 5 + offset;
    }
    return code;
}

// The runtime's graph sorts its filters before each state change and uses the enumerator of
// their EnumPins without looking at the answer: an EnumPins that answers E_OUTOFMEMORY, as it
// must when it cannot allocate, crashes the runtime. Its allocations are spared.
void SpareTheFiltersEnumPins() {
    ComPtr<IClassFactory> factory;
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(SweepClassObject(CLSID_VXDump, IID_PPV_ARGS(&factory)), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&filter)), S_OK);
    void* const* table = *reinterpret_cast<void* const* const*>(filter.Get());
    constexpr int kEnumPins = 10; // IUnknown 3, IPersist 1, IMediaFilter 6, then EnumPins
    constexpr size_t kEnumPinsLength = 160;
    FaultInjection::SpareAllocationsIn(MethodCode(table[kEnumPins]), kEnumPinsLength);
}

// Whether this process shows an "Error" box: other test programs share the display and may show
// their own meanwhile.
bool OwnErrorBoxOpen() {
    for (HWND box = FindWindowExW(nullptr, nullptr, L"#32770", L"Error"); box;
         box = FindWindowExW(nullptr, box, L"#32770", L"Error")) {
        DWORD process = 0;
        GetWindowThreadProcessId(box, &process);
        if (process == GetCurrentProcessId()) {
            return true;
        }
    }
    return false;
}

// Runs the scenario once, and the checks that follow every run.
std::vector<std::string> RunChecked(const SweepScenario& scenario, SweepRun& run) {
    const DWORD threads = CountThreads();
    scenario.run(run);
    std::vector<std::string> problems = run.Problems();
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    const auto canUnloadNow =
        reinterpret_cast<CanUnloadNow>(GetProcAddress(SweepModule(), "DllCanUnloadNow"));
    if (canUnloadNow() != S_OK) {
        problems.push_back("an object of the module left");
    }
    if (!FallsTo(CountThreads, threads)) {
        problems.push_back("a thread left");
    }
    if (const size_t handles = FaultInjection::HandlesHeld(); handles > 0) {
        problems.push_back(std::to_string(handles) + " handles left");
    }
    if (const size_t blocks = FaultInjection::BlocksHeld(); blocks > 0) {
        problems.push_back(std::to_string(blocks) + " memory blocks left");
    }
    if (OwnErrorBoxOpen()) {
        problems.push_back("a message box left open");
    }
    return problems;
}

class Sweep : public testing::TestWithParam<SweepScenario> {};

TEST_P(Sweep, EveryFallibleCallFailsInTurn) {
    const SweepScenario& scenario = GetParam();
    ComScope com;
    ASSERT_EQ(com.Result(), S_OK);
    ASSERT_TRUE(SweepModule());
    FaultInjection faults(SweepModule());
    MessageBoxWatcher boxes;
    // Where the module lies, to place the address of a crash.
    printf("module at %p\n", static_cast<void*>(SweepModule()));

    SpareTheFiltersEnumPins();
    // The first run makes what the module keeps for its whole life; the second counts.
    SweepRun warmUp;
    scenario.run(warmUp);
    ASSERT_EQ(warmUp.FirstFailure(), "") << "a step fails with no failure injected";
    // The first C++ exception on a thread makes the runtime's storage for the exceptions of that
    // thread, kept until the thread ends: one exception here, from a failed allocation.
    for (size_t function : faults.Installed()) {
        if (std::strcmp(FallibleImports()[function].name, "malloc") == 0) {
            FaultInjection::FailCall(function, 1);
            SweepRun primer;
            scenario.run(primer);
        }
    }
    FaultInjection::CountOnly();
    SweepRun counting;
    EXPECT_EQ(RunChecked(scenario, counting), std::vector<std::string>{})
        << "with no failure injected";
    ASSERT_EQ(counting.FirstFailure(), "") << "a step fails with no failure injected";
    std::vector<std::pair<size_t, unsigned>> counted;
    for (size_t function : faults.Installed()) {
        if (unsigned calls = FaultInjection::Calls(function); calls > 0) {
            counted.emplace_back(function, calls);
        }
    }

    std::vector<Finding> findings;
    int injections = 0;
    for (const auto& [function, calls] : counted) {
        const FallibleImport& import = FallibleImports()[function];
        for (unsigned call = 1; call <= calls; ++call) {
            const std::string what = std::string(scenario.name) + ": " + import.name + " call " +
                                     std::to_string(call) + " of " + std::to_string(calls) + " (" +
                                     import.failure + ")";
            if (Watchdog* dog = Watchdog::Current()) {
                dog->Rearm(what.c_str());
            }
            // Named before the run, so that a run that ends the process is known by its output.
            printf("%s\n", what.c_str());
            fflush(stdout);
            FaultInjection::FailCall(function, call);
            SweepRun run;
            const std::vector<std::string> problems = RunChecked(scenario, run);
            injections += FaultInjection::Injected() ? 1 : 0;
            for (const std::string& problem : problems) {
                findings.push_back({scenario.name, import.name, what + ": " + problem});
            }
        }
    }
    FaultInjection::CountOnly();
    printf("%s: %zu functions called, %d failures injected, %zu findings\n", scenario.name,
           counted.size(), injections, findings.size());
    ExpectKnownFindings(scenario.name, findings);
}

INSTANTIATE_TEST_SUITE_P(Module, Sweep, testing::ValuesIn(SweepScenarios()),
                         [](const testing::TestParamInfo<SweepScenario>& info) {
                             return std::string(info.param.name);
                         });

// Every function the module imports is either made to fail by the sweep or declared infallible,
// so that a new import cannot slip past it.
TEST(SweepImports, EveryImportOfTheModuleIsListed) {
    ASSERT_TRUE(SweepModule());
    FaultInjection faults(SweepModule());
    EXPECT_EQ(faults.Unlisted(), std::vector<std::string>{})
        << "add each to the sweep's fallible imports, with how it fails, or to the infallible";
    EXPECT_GT(faults.Installed().size(), 10u);
}

} // namespace
