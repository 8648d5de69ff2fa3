// vxdump-many-filters: one host process that records N streams at once, each through its own
// VXDump filter, and what that costs the process in committed memory and address space per
// filter. Every stream is checked: byte-exact in its file, or whole through its buffer callback.
#include "tools/common/com_scope.h"
#include "tools/common/vxdump_module.h"
#include "tools/many-filters/filter_host.h"

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

const char kUsage[] =
    "usage: vxdump-many-filters [--filters N] [--mib N] [--sample-kib N] [--feeders N]\n"
    "                           [--callbacks] [--folder PATH] [--module PATH]\n"
    "  --filters N     VXDump filters, each recording its own stream (default 600)\n"
    "  --mib N         mebibytes streamed through each filter (default 2)\n"
    "  --sample-kib N  the samples' size in KiB (default 64)\n"
    "  --feeders N     host threads that deliver the samples to the sources in turn (default 2)\n"
    "  --callbacks     each filter hands its stream to a buffer callback instead of a file\n"
    "  --folder PATH   where the files go (default Z:\\dev\\shm, a memory file system)\n"
    "  --module PATH   the VXDump.ax to load (default the one beside this program)\n";

// Options left out keep the defaults already in `plan`. On false the plan may be partly changed,
// and wmain prints the usage instead of using it.
bool Parse(int argc, wchar_t** argv, HostPlan& plan, std::wstring& modulePath) {
    LONGLONG mebibytes = 2;
    for (int i = 1; i < argc; ++i) {
        const std::wstring name = argv[i];
        const bool hasValue = i + 1 < argc;
        // Takes the next argument by advancing the loop's own index. A value below `low` becomes
        // -1, which the range check after the loop rejects; for --sample-kib that is -1024 after
        // the multiplication.
        auto number = [&](LONGLONG low) {
            const LONGLONG value = hasValue ? std::wcstoll(argv[++i], nullptr, 10) : 0;
            return value >= low ? value : -1;
        };
        if (name == L"--callbacks") {
            plan.callbacks = true;
        } else if (name == L"--filters") {
            plan.filters = int(number(1));
        } else if (name == L"--mib") {
            mebibytes = number(0);
        } else if (name == L"--sample-kib") {
            plan.sampleSize = long(number(1) * 1024);
        } else if (name == L"--feeders") {
            plan.feeders = int(number(1));
        } else if (name == L"--folder" && hasValue) {
            // A path option in last place has no value, fails this condition and ends in the usage
            // like an unknown name.
            plan.folder = argv[++i];
        } else if (name == L"--module" && hasValue) {
            modulePath = argv[++i];
        } else {
            return false;
        }
    }
    // Samples may be from 1 KiB to 16 MiB. Zero mebibytes is allowed and gives streams without
    // samples.
    if (plan.filters < 1 || mebibytes < 0 || plan.sampleSize < 1024 || plan.feeders < 1 ||
        plan.sampleSize > 16 * 1048576) {
        return false;
    }
    // Worked out after the loop because --mib and --sample-kib come in either order. 2 MiB in 64
    // KiB samples gives 32; a remainder is dropped, so 1 MiB in 768 KiB samples gives 1.
    plan.samples = (mebibytes << 20) / plan.sampleSize;
    return true;
}

double MiB(double bytes) {
    return bytes / 1048576.0;
}

// Whether this program may use addresses above 2 GiB: linked large-address aware.
bool LargeAddressAware() {
    // The program's module handle is the address its image is mapped at, so the headers can be
    // read from memory; e_lfanew is the offset from there to the NT headers.
    const auto* base = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return (nt->FileHeader.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE) != 0;
}

void Print(const HostPlan& plan, const HostReport& report) {
    std::printf("%d %s filters, %lld samples of %ld KiB each, %d feeding threads; %d-bit, large "
                "address aware: %s\n",
                plan.filters, plan.callbacks ? "callback-mode" : "file-mode", plan.samples,
                plan.sampleSize / 1024, plan.feeders, int(sizeof(void*) * 8),
                LargeAddressAware() ? "yes" : "no");
    // The baseline of the per-filter columns: subtracting it leaves out what the graph and the
    // sources cost.
    const AddressSpaceUse& sources = report.at[int(Stage::SourcesMade)];
    std::printf("address space %.0f MiB; the connections' allocators commit %.3f MiB per filter "
                "once paused (the host's, counted below)\n",
                MiB(double(sources.total)), MiB(double(report.connectionBuffers) / plan.filters));
    std::printf("%-32s %10s %11s | %s\n", "stage", "committed", "reservable",
                "per filter, over the sources' stage: committed, address space (MiB)");
    for (int s = 0; s < int(Stage::Count); ++s) {
        // A run that failed during set-up has no figures for the later stages, so their rows are
        // left out.
        if (!report.reached[s]) {
            continue;
        }
        const AddressSpaceUse& at = report.at[s];
        std::printf("%-32s %10.1f %11s", StageName(Stage(s)), MiB(double(at.committedPrivate)),
                    at.probed ? std::to_string(at.reservable >> 20).c_str() : "-");
        if (s > int(Stage::SourcesMade)) {
            // Converted to double before the subtraction, so a stage that uses less than the
            // baseline shows as negative. A growth of 150 MiB over 600 filters prints as 0.250.
            const double committed = double(at.committedPrivate) - double(sources.committedPrivate);
            std::printf(" | %6.3f", MiB(committed) / plan.filters);
            if (at.probed && sources.probed) {
                // Reversed compared with the committed figure: `reservable` shrinks as address
                // space is taken.
                const double taken = double(sources.reservable) - double(at.reservable);
                std::printf(", %6.3f", MiB(taken) / plan.filters);
            }
        }
        std::printf("\n");
    }
    std::printf("%d of %d streams arrived whole%s\n", report.checked, plan.filters,
                plan.callbacks ? "" : " and byte-exact");
    if (!report.failure.empty()) {
        std::printf("FAILED: %s\n", report.failure.c_str());
    }
}

} // namespace

// Exits with 2 for a bad command line, 1 when the module does not load or the run reports a
// failure, and 0 when everything arrived.
int wmain(int argc, wchar_t** argv) {
    HostPlan plan;
    // Set before Parse so that --folder can replace it.
    plan.folder = L"Z:\\dev\\shm";
    std::wstring modulePath;
    if (!Parse(argc, argv, plan, modulePath)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    ComScope com;
    // Declared after `com` and so destroyed before it; the filters are already released by then,
    // as they live only inside RunFilterHost.
    VXDumpModule module;
    const HRESULT hr = module.Load(modulePath.empty() ? ModuleBesideProgram() : modulePath);
    if (FAILED(hr)) {
        std::fprintf(stderr, "cannot load VXDump.ax: 0x%08lX\n", static_cast<unsigned long>(hr));
        return 1;
    }
    const HostReport report = RunFilterHost(plan, module);
    Print(plan, report);
    return report.failure.empty() ? 0 : 1;
}
