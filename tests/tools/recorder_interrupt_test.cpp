// Ctrl-C during a recording: the recorder stops the graph, VXDump finishes the file, and the
// summary and the check cover what VXDump took before the stop.
#include "tests/support/scratch.h"
#include "tests/tools/recorder_process.h"

#include <gtest/gtest.h>

#include <cwctype>

namespace {

using Bytes = std::vector<BYTE>;

constexpr std::uint64_t interruptAfterBytes = 256 << 10;
constexpr ULONGLONG startWaitMs = 30'000;

// The generated stream, paced so that it runs far longer than the test waits.
const std::vector<std::wstring> pacedStream = {L"--mib", L"64", L"--rate", L"4M"};

std::uint64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    return std::uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

std::string Utf8(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr,
                                   nullptr);
    std::string utf8(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), utf8.data(), size, nullptr,
                        nullptr);
    return utf8;
}

// A file of the host's /proc, whose size reads as 0 until it is read.
std::string ProcFileText(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    std::string text;
    if (file == INVALID_HANDLE_VALUE) {
        return text;
    }
    char buffer[4096];
    DWORD read;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read) {
        text.append(buffer, read);
    }
    CloseHandle(file);
    return text;
}

// The host's process id of the Wine process whose command line holds `marker`, or empty.
std::wstring HostProcessWith(const std::wstring& marker) {
    std::string wanted = Utf8(marker);
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &entry);
    std::wstring found;
    for (BOOL more = search != INVALID_HANDLE_VALUE; more && found.empty();
         more = FindNextFileW(search, &entry)) {
        if (!iswdigit(entry.cFileName[0])) {
            continue;
        }
        std::wstring cmdline = std::wstring(L"Z:\\proc\\") + entry.cFileName + L"\\cmdline";
        if (ProcFileText(cmdline).find(wanted) != std::string::npos) {
            found = entry.cFileName;
        }
    }
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
    }
    return found;
}

// Sends SIGINT to the recorder, which the runtime hands to its console handler as Ctrl-C: a
// console event would need a console of the kind a test run here does not have.
bool SendInterrupt(const std::wstring& marker) {
    std::wstring pid = HostProcessWith(marker);
    if (pid.empty()) {
        return false;
    }
    std::wstring command = L"Z:\\bin\\kill -INT " + pid;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION kill{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &kill)) {
        return false;
    }
    // The runtime tells nothing reliable about a host program it started: what the recorder
    // does shows whether the signal came.
    CloseHandle(kill.hThread);
    CloseHandle(kill.hProcess);
    return true;
}

// Waits until the module has written some of the stream, then interrupts the recorder.
void InterruptOnceWriting(const std::wstring& output, const PROCESS_INFORMATION& process) {
    ULONGLONG deadline = GetTickCount64() + startWaitMs;
    while (FileSize(output) < interruptAfterBytes && GetTickCount64() < deadline &&
           WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
    }
    if (!SendInterrupt(output)) {
        ADD_FAILURE() << "cannot interrupt the recorder";
        TerminateProcess(process.hProcess, 99);
    }
}

struct InterruptCase {
    const char* name;
    std::vector<std::wstring> options;
};

const InterruptCase interruptCases[] = {
    {"File", {}},
    {"BufferCallback", {L"--callback", L"buffer"}},
};

void PrintTo(const InterruptCase& row, std::ostream* out) {
    *out << row.name;
}

class RecorderInterrupt : public testing::TestWithParam<InterruptCase> {};

TEST_P(RecorderInterrupt, StopsChecksWhatWasTakenAndExits130) {
    ScratchFolder folder;
    std::wstring output = folder.File(L"out.bin");
    std::vector<std::wstring> arguments = pacedStream;
    arguments.insert(arguments.end(), {L"--output", output});
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    RecorderResult run = RunRecorder(arguments, folder.Path(), [&](const PROCESS_INFORMATION& p) {
        InterruptOnceWriting(output, p);
    });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 130u) << run.out << run.err;
    EXPECT_NE(run.out.find("interrupted"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("check             passed"), std::string::npos) << run.out;

    // What reached the file is the generated stream's beginning, none of it lost at the stop.
    Bytes written = ReadFileBytes(output);
    EXPECT_GE(written.size(), interruptAfterBytes);
    EXPECT_LT(written.size(), 64u << 20);
    std::string offered = "bytes offered     " + std::to_string(written.size()) + " bytes in ";
    EXPECT_NE(run.out.find(offered), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Interrupt, RecorderInterrupt, testing::ValuesIn(interruptCases),
                         [](const testing::TestParamInfo<InterruptCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
