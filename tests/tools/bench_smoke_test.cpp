// The benchmark run as a person runs it, on a tiny amount: each of its tables and rows comes out,
// every run's file equals the stream, and the exit code says so.
#include "tests/support/scratch.h"
#include "tools/bench/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

constexpr DWORD kBenchTimeoutMs = 240'000;

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(BenchSmoke, TinyRunPrintsEveryTableAndRowAndSucceeds) {
    ScratchFolder scratch;
    // A path from the root of the current drive: the build, like the test's working folder, is
    // on Wine's Z: drive.
    const std::wstring folder = L"\"" + scratch.Path() + L"\"";
    const ChildResult run =
        RunChildProcess(L"\"" VXDUMP_BENCH_EXE L"\" --mib 2 --reps 1 --sizes 4,1024 --tmpfs " +
                            folder + L" --disk " + folder,
                        kBenchTimeoutMs);
    ASSERT_TRUE(run.finished);
    std::string output = run.output;
    output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
    EXPECT_EQ(run.exitCode, 0u) << output;
    EXPECT_EQ(Occurrences(output, "FAILED") + Occurrences(output, "failed"), 0u) << output;

    // One table per folder and size, each with every row; a row's name is padded to its column.
    EXPECT_EQ(Occurrences(output, ", 4 KiB samples\n"), 2u) << output;
    EXPECT_EQ(Occurrences(output, ", 1 MiB samples\n"), 2u) << output;
    for (const char* row :
         {"memcpy into 2 MiB ring", "memcpy + SetEvent", "WriteFile 128 KiB",
          "runtime's file writer", "VXDump", "file writer, GetBuffer each",
          "VXDump, GetBuffer each", "file writer, paced 50%", "VXDump, paced 50%"}) {
        EXPECT_EQ(Occurrences(output, "\n" + std::string(row) + "  "), 4u) << row;
    }
    EXPECT_EQ(Occurrences(output, "\nWriteFile 4 KiB  "), 2u);
    EXPECT_EQ(Occurrences(output, "\nWriteFile 1 MiB  "), 2u);
    EXPECT_EQ(Occurrences(output, "\nPeak working set"), 1u);
    EXPECT_EQ(Occurrences(output, "\nVXDump.ax allocations"), 1u);
}

} // namespace
