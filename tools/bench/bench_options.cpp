/*
 * Turns the command line into BenchOptions and, for a memory probe, options back into a command
 * line. ParseBenchOptions reads name and value pairs, handing numbers and lists to the small
 * parsers, and fills in the defaults that depend on other options or on the system after the loop.
 * ProbeArguments writes text that ParseBenchOptions can read again, and both use one table of sink
 * names so that the two directions agree. On a false return the options may be partly changed, and
 * the error text says why.
 */
#include "tools/bench/bench_options.h"

#include "tools/common/vxdump_module.h"

#include <algorithm>
#include <cwchar>

const char kBenchUsage[] =
    "usage: vxdump-bench [--mib N] [--reps N] [--sizes KIB,KIB,...] [--tmpfs DIR] [--disk DIR]\n"
    "                    [--module PATH] [--release-buffers N]\n"
    "                    [--graphs N,N,... [--graph-mib N] [--loads quiet,busy]] [--help]\n"
    "  --mib N      mebibytes streamed by each run (default 256)\n"
    "  --reps N     interleaved repetitions of every row (default 5)\n"
    "  --sizes      sample sizes in KiB, powers of two from 1 to 1024 (default 4,64,1024)\n"
    "  --tmpfs DIR  folder on a memory file system (default Z:\\dev\\shm)\n"
    "  --disk DIR   folder on a disk (default: the temporary folder)\n"
    "  --module     VXDump.ax to load (default: the one beside the program)\n"
    "  --release-buffers N  only time taking and releasing N buffers of 16 bytes of VXDump's pin\n"
    "               allocator (e.g. 1000000)\n"
    "  --graphs     the many-graphs mode: for each N, N graphs started together against N raw\n"
    "               writers, quiet and with one busy thread per processor (default sizes: 64)\n"
    "  --graph-mib N  mebibytes streamed by each graph of the many-graphs mode (default 64)\n"
    "  --loads      which of the many-graphs mode's loads to run (default quiet,busy)\n";

namespace {

// The values of --memory-probe, an option that the usage text does not list.
const struct {
    const wchar_t* name;
    Sink sink;
} kProbeSinks[] = {
    {L"null", Sink::NullRenderer}, {L"filewriter", Sink::FileWriter}, {L"vxdump", Sink::VXDump}};

bool ParseCount(const wchar_t* text, LONGLONG low, LONGLONG high, LONGLONG& value) {
    wchar_t* end = nullptr;
    const long long parsed = std::wcstoll(text, &end, 10);
    // The whole text must be a number, so "12x" and "" fail. A number too large for long long
    // comes back as the type's limit, which the callers' ranges reject. The value is left alone on
    // failure.
    if (end == text || *end != L'\0' || parsed < low || parsed > high) {
        return false;
    }
    value = parsed;
    return true;
}

// A comma-separated list of items, each parsed by `item`; false for an empty or bad one.
template <typename Item> bool ParseList(const std::wstring& text, Item item) {
    size_t begin = 0;
    // The comparison includes the end so that an empty last item is seen: "4," yields "4" and then
    // "", which the item parsers reject. For "4,64" begin goes 0, 2, 5, and 5 is past the size of
    // 4.
    while (begin <= text.size()) {
        const size_t comma = std::min(text.find(L',', begin), text.size());
        if (!item(text.substr(begin, comma - begin))) {
            return false;
        }
        begin = comma + 1;
    }
    return true;
}

bool ParseGraphCounts(const std::wstring& text, std::vector<int>& counts) {
    // A given list replaces the earlier one instead of adding to it. Items before a bad one stay
    // in the vector.
    counts.clear();
    return ParseList(text, [&](const std::wstring& item) {
        LONGLONG count = 0;
        if (!ParseCount(item.c_str(), 1, 4096, count)) {
            return false;
        }
        counts.push_back(int(count));
        return true;
    });
}

bool ParseLoads(const std::wstring& text, bool& quiet, bool& busy) {
    // Both are cleared first, so naming one load turns the other off.
    quiet = busy = false;
    return ParseList(text, [&](const std::wstring& item) {
        quiet = quiet || item == L"quiet";
        busy = busy || item == L"busy";
        return item == L"quiet" || item == L"busy";
    });
}

bool ParseSizes(const std::wstring& text, std::vector<long>& sizes) {
    sizes.clear();
    return ParseList(text, [&](const std::wstring& item) {
        LONGLONG kib = 0;
        // A power of two shares no bit with the number below it: 64 & 63 is 0, but 48 & 47 is 32
        // and is refused. Zero would pass this test, so the lower limit of 1 has to keep it out.
        if (!ParseCount(item.c_str(), 1, 1024, kib) || (kib & (kib - 1)) != 0) {
            return false;
        }
        // Stored in bytes, so 64 becomes 65536.
        sizes.push_back(long(kib * 1024));
        return true;
    });
}

} // namespace

std::string AsciiText(const std::wstring& text) {
    std::string ascii;
    for (wchar_t c : text) {
        // Replaced per wchar_t, so a character outside the basic plane gives two question marks.
        ascii += c < 128 ? char(c) : '?';
    }
    return ascii;
}

bool ParseBenchOptions(int argc, wchar_t** argv, BenchOptions& options, std::string& error) {
    options.sampleSizes = {4096, 65536, 1048576};
    bool sizesGiven = false;
    // Starts at 0, so argv must begin with the first option and not with the program's name.
    for (int i = 0; i < argc; ++i) {
        const std::wstring name = argv[i];
        if (name == L"--help") {
            options.help = true;
            // The option takes no value, and parsing goes on, so a later mistake is still
            // reported.
            continue;
        }
        // Tested before the name is looked up, so an unknown option in last place is reported as
        // missing its value.
        if (i + 1 == argc) {
            error = "missing value after " + AsciiText(argv[i]);
            return false;
        }
        // From here on i is at the value, and the messages below reach the option's name through i
        // - 1.
        const wchar_t* value = argv[++i];
        LONGLONG number = 0;
        bool ok = true;
        if (name == L"--mib") {
            ok = ParseCount(value, 1, 1 << 20, number);
            options.mebibytes = number;
        } else if (name == L"--reps") {
            ok = ParseCount(value, 1, 1000, number);
            options.repetitions = int(number);
        } else if (name == L"--sizes") {
            ok = sizesGiven = ParseSizes(value, options.sampleSizes);
        } else if (name == L"--graphs") {
            ok = ParseGraphCounts(value, options.graphCounts);
        } else if (name == L"--graph-mib") {
            ok = ParseCount(value, 1, 1 << 20, number);
            options.graphMebibytes = number;
        } else if (name == L"--loads") {
            ok = ParseLoads(value, options.quietLoad, options.busyLoad);
        } else if (name == L"--tmpfs") {
            options.tmpfsFolder = value;
        } else if (name == L"--disk") {
            options.diskFolder = value;
        } else if (name == L"--release-buffers") {
            ok = ParseCount(value, 1, 1 << 26, number);
            options.releaseBuffers = number;
        } else if (name == L"--module") {
            options.modulePath = value;
        } else if (name == L"--memory-probe") {
            // Stays false unless the value matches a name in the table.
            ok = false;
            for (const auto& probe : kProbeSinks) {
                if (std::wcscmp(value, probe.name) == 0) {
                    options.memoryProbe = ok = true;
                    options.probeSink = probe.sink;
                }
            }
        } else {
            error = "unknown option " + AsciiText(argv[i - 1]);
            return false;
        }
        // The empty test is for the folder and module options, which no parser has checked.
        if (!ok || *value == L'\0') {
            error = "bad value for " + AsciiText(argv[i - 1]) + ": " + AsciiText(value);
            return false;
        }
    }
    // Done after the loop so that the order of --graphs and --sizes does not matter; sizes that
    // were given are kept.
    if (!options.graphCounts.empty() && !sizesGiven) {
        options.sampleSizes = {65536};
    }
    if (options.diskFolder.empty()) {
        wchar_t temp[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
        // The system's path ends in a backslash, which is dropped: "C:\Temp\" has length 8 and 7
        // characters are kept. If the call fails with length 0, the folder stays empty.
        options.diskFolder.assign(temp,
                                  length > 0 && temp[length - 1] == L'\\' ? length - 1 : length);
    }
    if (options.modulePath.empty()) {
        options.modulePath = ModuleBesideProgram();
    }
    return true;
}

std::wstring ProbeArguments(const BenchOptions& options, Sink sink, long sampleSize) {
    std::wstring probe;
    for (const auto& known : kProbeSinks) {
        if (known.sink == sink) {
            probe = known.name;
        }
    }
    // Sizes go back to KiB, as --sizes expects: 65536 is written as 64. The quotes keep a path
    // with spaces in one argument. The program's name is not included.
    return L"--memory-probe " + probe + L" --mib " + std::to_wstring(options.mebibytes) +
           L" --sizes " + std::to_wstring(sampleSize / 1024) + L" --tmpfs \"" +
           options.tmpfsFolder + L"\" --module \"" + options.modulePath + L"\"";
}
