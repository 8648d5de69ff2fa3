/*
 * Builds a quoted command line for the recorder, starts it with stdout and stderr sent to two
 * files in the caller's folder, and returns their text together with the exit code. RunRecorder
 * does this for one run, and ExpectDemuxPasses turns such a run into test expectations. The two
 * files are read back only after the wait for the process is over and the handles held here are
 * closed.
 */
#include "tests/tools/recorder_process.h"

#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr DWORD recorderTimeoutMs = 120'000;

// The handle is inheritable, without which the child could not write through it. CREATE_ALWAYS
// empties what an earlier run in the same folder left.
HANDLE InheritableFile(const std::wstring& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string FileText(const std::wstring& path) {
    std::vector<BYTE> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

std::wstring RecorderMedia(const char* name) {
    return BuildFile((std::string(VXDUMP_RECORDER_MEDIA) + "/" + name).c_str());
}

RecorderResult RunRecorder(const std::vector<std::wstring>& arguments, const std::wstring& folder,
                           const std::function<void(const PROCESS_INFORMATION&)>& whileRunning) {
    // Arguments are wrapped in quotes without any escaping, so none may hold a quote or end in a
    // backslash, which would turn the closing quote into a literal one.
    std::wstring commandLine = L"\"" + BuildFile(VXDUMP_RECORDER_EXE) + L"\"";
    for (const std::wstring& argument : arguments) {
        commandLine += L" \"" + argument + L"\"";
    }
    std::wstring outPath = folder + L"\\recorder.stdout", errPath = folder + L"\\recorder.stderr";
    HANDLE out = InheritableFile(outPath), err = InheritableFile(errPath);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    RecorderResult result;
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_NEW_PROCESS_GROUP, nullptr, folder.c_str(), &startup, &process)) {
        // The time-out below starts only when this call returns, so the time spent in it comes on
        // top.
        if (whileRunning) {
            whileRunning(process);
        }
        result.finished = WaitForSingleObject(process.hProcess, recorderTimeoutMs) == WAIT_OBJECT_0;
        if (!result.finished) {
            TerminateProcess(process.hProcess, 99);
            // Termination is asynchronous: this second wait lets the process end before its exit
            // code is read.
            WaitForSingleObject(process.hProcess, recorderTimeoutMs);
        }
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    DWORD startError = result.finished ? 0 : GetLastError();
    CloseHandle(out);
    CloseHandle(err);
    result.out = FileText(outPath);
    result.err = FileText(errPath);
    if (startError) {
        result.err += "\nCreateProcessW failed with " + std::to_string(startError);
    }
    return result;
}

void ExpectDemuxPasses(const char* input, const std::vector<std::wstring>& options,
                       const std::wstring& output, const std::wstring& folder) {
    std::vector<std::wstring> arguments = {L"--demux", L"--input", RecorderMedia(input),
                                           L"--output", output};
    arguments.insert(arguments.end(), options.begin(), options.end());
    RecorderResult run = RunRecorder(arguments, folder);
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    EXPECT_NE(run.out.find("check             passed"), std::string::npos) << run.out;
}
