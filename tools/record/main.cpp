// vxdump-record: records a stream through VXDump in a real filter graph and checks the output.
#include "tools/record/recorder.h"
#include "tools/record/text.h"

#include <windows.h>

#include <cstdio>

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

} // namespace

int wmain(int argc, wchar_t** argv) {
    SetConsoleOutputCP(CP_UTF8);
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
    options.output = FullPath(options.output);
    RecordingRun run = Record(options);
    RecorderExit exit = Report(options, run);
    std::fflush(stdout);
    return exit;
}
