// The many-filters host run as a person runs it, on a few filters: every stream arrives whole
// (byte-exact in its file), each stage is measured, and the exit code says so.
#include "tests/support/scratch.h"
#include "tools/bench/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

namespace {

// Starts the host program once for each row of kCases, with three filters and small amounts, and
// judges the run by its exit code and printed text alone. A row picks the program, its extra
// switch and a text that the output must hold. The scratch folder is made before the child process
// starts and stays until the test ends, so the recorded files have a place throughout the run.
constexpr DWORD kHostTimeoutMs = 120'000;

struct HostCase {
    const char* name;
    const wchar_t* program;
    const wchar_t* arguments;
    const char* header; // the first line's description of the filters
};

// The program names are narrow literals set by the build; the empty wide literal before each one
// makes the joined literal wide, as the program field needs.
const HostCase kCases[] = {
    {"FileMode", L"" VXDUMP_MANY_FILTERS_EXE, L"", "3 file-mode filters"},
    {"CallbackMode", L"" VXDUMP_MANY_FILTERS_EXE, L" --callbacks", "3 callback-mode filters"},
#ifdef VXDUMP_MANY_FILTERS_4GB_EXE
    {"LargeAddressAware", L"" VXDUMP_MANY_FILTERS_4GB_EXE, L"", "large address aware: yes"},
#endif
};

void PrintTo(const HostCase& c, std::ostream* out) {
    *out << c.name;
}

class ManyFiltersSmoke : public testing::TestWithParam<HostCase> {};

TEST_P(ManyFiltersSmoke, FewFiltersRecordWholeStreamsAndEveryStageIsMeasured) {
    const HostCase& c = GetParam();
    ScratchFolder scratch;
    const ChildResult run = RunChildProcess(
        L"\"" + std::wstring(c.program) + L"\" --filters 3 --mib 1 --sample-kib 4 --folder \"" +
            scratch.Path() + L"\"" + c.arguments,
        kHostTimeoutMs);
    ASSERT_TRUE(run.finished);
    std::string output = run.output;
    output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
    EXPECT_EQ(run.exitCode, 0u) << output;
    EXPECT_NE(output.find(c.header), std::string::npos) << output;
    // The leading newline ties the text to the start of a line, so "13 of 3 streams" would not
    // pass for it.
    EXPECT_NE(output.find("\n3 of 3 streams arrived whole"), std::string::npos) << output;
    EXPECT_EQ(output.find("FAILED"), std::string::npos) << output;
    for (const char* stage : {"\nfilters made ", "\nset up: in the graph, connected ",
                              "\nrunning, all had a sample ", "\nstopped, outputs closed "}) {
        EXPECT_NE(output.find(stage), std::string::npos) << stage << "\n" << output;
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, ManyFiltersSmoke, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HostCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
