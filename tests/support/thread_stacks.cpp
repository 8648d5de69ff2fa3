/*
 * Prints the stacks of a hung process from a thread that waits ready for the request. Print
 * records the caller and sets `asked`; Report then goes through the process's other threads, and
 * PrintStack suspends one at a time and scans its stack, passing the words to PrintFrame, which
 * prints those that point into code. The thread serves one request and ends, and `done` stays set.
 * A suspended thread may hold a lock, so the printing path keeps away from the loader and the C
 * runtime's streams.
 */
#include "thread_stacks.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kMostFramesPerThread = 48;
// Bounds the scan of one stack: 64 * 1024 words are 512 KiB on 64-bit and 256 KiB on 32-bit.
constexpr size_t kMostWordsScanned = 64 * 1024;

// Straight to the handle: the C runtime's stream lock may be held by a thread that hangs.
void Write(const char* format, ...) {
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    DWORD written = 0;
    // vsnprintf returns the length the whole text would need, so a line of 600 characters is cut
    // to the 511 that fit, and a formatting error writes nothing.
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line,
              static_cast<DWORD>(length < 0 ? 0 : std::min<size_t>(length, sizeof line - 1)),
              &written, nullptr);
}

bool IsCode(const MEMORY_BASIC_INFORMATION& region) {
    const DWORD executable =
        PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    // Asking for MEM_IMAGE also means that AllocationBase is the start of a mapped image, whose
    // headers NearestExport can read.
    return region.State == MEM_COMMIT && region.Type == MEM_IMAGE &&
           (region.Protect & executable) != 0;
}

// The export of the image at `base` closest below `address`: the system's DLLs carry no symbols
// here. Read from the image in memory, not through the loader, whose lock a hung thread may hold.
const char* NearestExport(const BYTE* base, const BYTE* address, size_t* offset) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) {
        return nullptr;
    }
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (nt->Signature != IMAGE_NT_SIGNATURE || directory.VirtualAddress == 0) {
        return nullptr;
    }
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    const DWORD wanted = static_cast<DWORD>(address - base);
    const char* nearest = nullptr;
    DWORD nearestStart = 0;
    // The names are sorted by text, not by address, so the loop looks at all of them. With starts
    // 0x1000, 0x1400 and 0x2000 and `wanted` 0x1450, the second wins and the offset is 0x50. When
    // nothing starts at or below `wanted`, null comes back and PrintFrame gives the module offset
    // alone.
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        const DWORD start = functions[ordinals[i]];
        if (start <= wanted && start >= nearestStart) {
            nearestStart = start;
            nearest = reinterpret_cast<const char*>(base + names[i]);
        }
    }
    *offset = wanted - nearestStart;
    return nearest;
}

// False, printing nothing, when `address` is not in code.
bool PrintFrame(const void* address) {
    MEMORY_BASIC_INFORMATION region{};
    if (!VirtualQuery(address, &region, sizeof region) || !IsCode(region)) {
        return false;
    }
    const auto* base = static_cast<const BYTE*>(region.AllocationBase);
    char path[MAX_PATH] = "?";
    GetMappedFileNameA(GetCurrentProcess(), region.AllocationBase, path, sizeof path);
    const char* name = strrchr(path, '\\') ? strrchr(path, '\\') + 1 : path;
    const auto* code = static_cast<const BYTE*>(address);
    size_t offset = 0;
    if (const char* function = NearestExport(base, code, &offset)) {
        Write("  %s+0x%zx (%s+0x%zx)\n", name, static_cast<size_t>(code - base), function, offset);
    } else {
        Write("  %s+0x%zx\n", name, static_cast<size_t>(code - base));
    }
    return true;
}

// A scan rather than a walk, as optimised 32-bit code keeps no frame chain: every word on the
// stack that points into code, the callers' return addresses among them (stale ones too).
void PrintStack(DWORD id) {
    // A thread that cannot be opened, such as one that has ended since the snapshot, is passed
    // over.
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, id);
    if (!thread) {
        return;
    }
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    if (SuspendThread(thread) != static_cast<DWORD>(-1)) {
        if (GetThreadContext(thread, &context)) {
#if defined(_WIN64)
            const auto* at = reinterpret_cast<const void* const*>(context.Rsp);
            const void* instruction = reinterpret_cast<const void*>(context.Rip);
#else
            const auto* at = reinterpret_cast<const void* const*>(context.Esp);
            const void* instruction = reinterpret_cast<const void*>(context.Eip);
#endif
            Write("thread %lu, stack at %p:\n", static_cast<unsigned long>(id),
                  static_cast<const void*>(at));
            PrintFrame(instruction);
            MEMORY_BASIC_INFORMATION stack{};
            // The stack grows downwards, so the region from the stack pointer's page upwards ends
            // at the oldest frames, and the scan stops there.
            VirtualQuery(at, &stack, sizeof stack);
            const auto* end = reinterpret_cast<const void* const*>(
                static_cast<const BYTE*>(stack.BaseAddress) + stack.RegionSize);
            int frames = 0;
            for (size_t i = 0; at < end && i < kMostWordsScanned && frames < kMostFramesPerThread;
                 ++at, ++i) {
                frames += PrintFrame(*at) ? 1 : 0;
            }
        }
        ResumeThread(thread);
    }
    CloseHandle(thread);
}

} // namespace

// `thread` is initialised last, as Report waits on the events as soon as it runs.
ThreadStacks::ThreadStacks()
    : asked(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      done(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      quit(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      thread(CreateThread(nullptr, 0, Report, this, 0, nullptr)) {}

ThreadStacks::~ThreadStacks() {
    SetEvent(quit);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(quit);
    CloseHandle(done);
    CloseHandle(asked);
}

void ThreadStacks::Print(DWORD ms) {
    // Stored before the event is set, since Report reads it after waking.
    caller = GetCurrentThreadId();
    SetEvent(asked);
    WaitForSingleObject(done, ms);
}

DWORD WINAPI ThreadStacks::Report(void* param) {
    auto* self = static_cast<ThreadStacks*>(param);
    HANDLE start[] = {self->quit, self->asked};
    // `quit` stands first because the wait answers with the lowest signalled index: when both are
    // set, the thread ends without a report.
    if (WaitForMultipleObjects(2, start, FALSE, INFINITE) == WAIT_OBJECT_0) {
        return 0;
    }
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    // The snapshot covers the whole system, so other processes' threads are filtered out by id.
    // The reporting thread skips itself too, as suspending itself would stop the report there.
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId() &&
            entry.th32ThreadID != GetCurrentThreadId() && entry.th32ThreadID != self->caller) {
            PrintStack(entry.th32ThreadID);
        }
    }
    CloseHandle(snapshot);
    SetEvent(self->done);
    return 0;
}
