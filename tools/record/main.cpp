// vxdump-record: records a stream through VXDump in a real filter graph and checks the output.
#include "tools/record/interruption.h"
#include "tools/record/recorder.h"
#include "tools/record/text.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>

namespace {

std::wstring FullPath(const std::wstring& path) {
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return path;
    }
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    full.resize(size);
    return full;
}

// The name to show for a path: what the user typed, which the root script hands over in
// `variable` when it had to translate the path for Wine.
std::wstring ShownName(const wchar_t* variable, const std::wstring& given) {
    const wchar_t* typed = _wgetenv(variable);
    return typed && *typed ? std::wstring(typed) : given;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    SetConsoleOutputCP(CP_UTF8);
    // Plain LF line ends, also in logs and pipes.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    ParsedOptions parsed = ParseRecordOptions(std::vector<std::wstring>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "vxdump-record: %s\nTry vxdump-record --help.\n",
                     parsed.error.c_str());
        return exitBadArgument;
    }
    RecordOptions& options = parsed.options;
    if (options.help) {
        std::fputs(RecordUsage(), stdout);
        return exitPassed;
    }
    options.shownInput = ShownName(L"VXDUMP_TYPED_INPUT", options.input);
    options.shownOutput = ShownName(L"VXDUMP_TYPED_OUTPUT", options.output);
    options.shownModule = ShownName(L"VXDUMP_TYPED_MODULE", options.modulePath);
    options.output = FullPath(options.output);
    Interruption::Install();
    RecordingRun run = Record(options);
    RecorderExit exit = Report(options, run);
    std::fflush(stdout);
    std::fflush(stderr);
    Interruption::Finished();
    if (run.abandoned) {
        // A thread still waits inside the graph, holding its locks: ending the process normally
        // would unload the runtime's modules under it.
        TerminateProcess(GetCurrentProcess(), exit);
    }
    return exit;
}
