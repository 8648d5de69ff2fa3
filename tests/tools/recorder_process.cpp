/*
 * Runs the recorder as a child process for the tests and gathers its exit code and both output
 * streams. RunRecorder starts it with stdout and stderr redirected into files in the caller's
 * folder, lets an optional callback act while it runs, waits for its end, then reads those files
 * back. InterruptOnceWriting is meant for that callback: it polls the output's size and then has
 * SendInterrupt find the process through the host's /proc and signal it. The output path ties
 * these together, being both the file polled and the text that picks out the recorder's command
 * line.
 */
#include "tests/tools/recorder_process.h"

#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>

namespace {

// Counted from the return of the callback, not from the start of the process, so time spent in the
// callback comes on top.
constexpr DWORD recorderTimeoutMs = 120'000;
constexpr ULONGLONG startWaitMs = 30'000;

// A file that does not exist yet counts as 0 bytes, so polling can begin before the recorder has
// created it.
std::uint64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    return std::uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

HANDLE InheritableFile(const std::wstring& path) {
    // The TRUE makes the handle inheritable; without it the child could not write through the
    // handle passed in its startup information.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string FileText(const std::wstring& path) {
    std::vector<BYTE> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string Utf8(const std::wstring& text) {
    // The first call only measures: one wide character can need several bytes, as é takes 2. The
    // length is passed explicitly, so no terminator is counted or stored.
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
    // A successful read of 0 bytes marks the end, so the size is never asked for.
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
        // Process directories are named by their number; the other entries of /proc are passed
        // over.
        if (!iswdigit(entry.cFileName[0])) {
            continue;
        }
        std::wstring cmdline = std::wstring(L"Z:\\proc\\") + entry.cFileName + L"\\cmdline";
        // The arguments in cmdline are separated by zero bytes, so the marker has to lie within
        // one argument. The first match wins, so it must also be text that no other process
        // carries, such as a path in a scratch folder.
        if (ProcFileText(cmdline).find(wanted) != std::string::npos) {
            found = entry.cFileName;
        }
    }
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
    }
    return found;
}

} // namespace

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
    // CreateProcessW may write into the command line, hence the modifiable buffer.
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

void InterruptOnceWriting(const std::wstring& output, const PROCESS_INFORMATION& process) {
    ULONGLONG deadline = GetTickCount64() + startWaitMs;
    // The 50 ms wait on the process is also the pause between polls. The loop ends once enough is
    // written, after 30 s, or when the recorder exits, and the interrupt is attempted in each
    // case.
    while (FileSize(output) < recorderWritingBytes && GetTickCount64() < deadline &&
           WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
    }
    if (!SendInterrupt(output)) {
        ADD_FAILURE() << "cannot interrupt the recorder";
        // Ending the process here spares RunRecorder its full wait for a recorder that was never
        // interrupted.
        TerminateProcess(process.hProcess, 99);
    }
}

std::wstring RecorderMedia(const char* name) {
    return BuildFile((std::string(VXDUMP_RECORDER_MEDIA) + "/" + name).c_str());
}

RecorderResult RunRecorder(const std::vector<std::wstring>& arguments, const std::wstring& folder,
                           const std::function<void(const PROCESS_INFORMATION&)>& whileRunning) {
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
        if (whileRunning) {
            // Runs on this thread before the wait; the handles it is given are closed afterwards,
            // so it must not keep them.
            whileRunning(process);
        }
        result.finished = WaitForSingleObject(process.hProcess, recorderTimeoutMs) == WAIT_OBJECT_0;
        if (!result.finished) {
            TerminateProcess(process.hProcess, 99);
            // Termination completes asynchronously; without this wait the exit code could still
            // read as that of a running process.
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
    // A fatal failure leaves only this function, so the calling test carries on after it.
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    EXPECT_NE(run.out.find("check             passed"), std::string::npos) << run.out;
}
