#include "tests/sweep/fault_injection.h"
#include "tests/output/import_patch.h"

#include <objbase.h>
#include <oleauto.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <unordered_set>

namespace {

// One counter for each position in FallibleImports, indexed without a bounds check: the list must
// stay within 128 entries, or this array must grow with it.
std::array<std::atomic<unsigned>, 128> calls;
// SIZE_MAX stands for no function, as no position in the list reaches it.
std::atomic<size_t> failFunction{SIZE_MAX};
// Counted from 1, because FailsNow compares after its increment; 0 matches no call.
std::atomic<unsigned> failCall{0};
// Stays true after the failure until the next FailCall, so a test can ask once the module's work
// is over.
std::atomic<bool> injected{false};

bool FailsNow(size_t function) {
    // The atomic increment gives concurrent calls different numbers, so a single one of them
    // matches. With `failCall` 3, calls 1 and 2 are forwarded, the third fails, and the fourth and
    // later ones are forwarded again.
    const unsigned call = ++calls[function];
    if (function == failFunction.load() && call == failCall.load()) {
        injected = true;
        return true;
    }
    return false;
}

// What the module holds of one kind, by address, shared by every thread that calls a stand-in.
// Each set is made once and never freed: a stand-in may run while the process ends.
class HeldSet {
public:
    void Add(void* item) {
        AcquireSRWLockExclusive(&lock);
        items.insert(item);
        ReleaseSRWLockExclusive(&lock);
    }
    // An address that is not in the set is ignored. This matters after Clear, when the module may
    // still give back what it took earlier.
    void Remove(void* item) {
        AcquireSRWLockExclusive(&lock);
        items.erase(item);
        ReleaseSRWLockExclusive(&lock);
    }
    void Clear() {
        AcquireSRWLockExclusive(&lock);
        items.clear();
        ReleaseSRWLockExclusive(&lock);
    }
    size_t Size() {
        AcquireSRWLockShared(&lock);
        const size_t size = items.size();
        ReleaseSRWLockShared(&lock);
        return size;
    }

private:
    SRWLOCK lock = SRWLOCK_INIT;
    std::unordered_set<void*> items;
};

// The memory blocks the module holds.
HeldSet& Blocks() {
    static auto* blocks = new HeldSet;
    return *blocks;
}
void Took(void* block) {
    // A failed allocation holds nothing, so null is not recorded.
    if (block) {
        Blocks().Add(block);
    }
}
void GaveBack(void* block) {
    Blocks().Remove(block);
}

// Code whose allocations are spared, and whether the calling thread runs it: a return address
// into it within the last words of the stack. A scan rather than a walk, as 32-bit code keeps no
// frame chain; a stale word can only spare a call, never fail one.
std::atomic<const BYTE*> sparedCode{nullptr};
std::atomic<size_t> sparedLength{0};
constexpr int kScannedWords = 96;
// Kept out of line so that it has a frame of its own: the scan starts at a local variable here and
// goes up through the callers' frames, where their return addresses lie.
__attribute__((noinline)) bool CalledFromSparedCode() {
    const BYTE* const begin = sparedCode.load();
    if (!begin) {
        return false;
    }
    void* marker = nullptr;
    auto* const* word = reinterpret_cast<const BYTE* const*>(&marker);
    // The stack grows downwards, so higher addresses belong to the callers. 96 words are 768 bytes
    // on 64-bit and 384 on 32-bit; a spared caller whose return address lies further up is not
    // recognised.
    for (int i = 0; i < kScannedWords; ++i, ++word) {
        // The range excludes its end: with `begin` 0x1000 and a length of 0x40, words from 0x1000
        // to 0x103f match.
        if (*word >= begin && *word < begin + sparedLength.load()) {
            return true;
        }
    }
    return false;
}
template <typename Failing> bool Spared() {
    // Decided at compile time: a failing type without `kSpared` gets a plain false and pays for no
    // stack scan.
    if constexpr (requires { Failing::kSpared; }) {
        return CalledFromSparedCode();
    }
    return false;
}

// The stand-in for one function: `Failing` says how the function fails; the stand-in forwards
// every other call to the function itself.
template <typename Failing, typename Function> struct StandIn;
// Specialised on the function pointer's type, so that Call has exactly the signature and calling
// convention the module expects of the import. Each `Failing` type gets its own `original` and
// `index`. Spared is asked before FailsNow, so a spared call is not counted and does not shift the
// numbers of the others. The Result(...) conversion turns a plain nullptr, 0 or error code into
// the function's own return type.
#define VXDUMP_STAND_IN(CONVENTION)                                                                \
    template <typename Failing, typename Result, typename... Arguments>                            \
    struct StandIn<Failing, Result(CONVENTION*)(Arguments...)> {                                   \
        static inline Result(CONVENTION* original)(Arguments...) = nullptr;                        \
        static inline size_t index = 0;                                                            \
        static Result CONVENTION Call(Arguments... arguments) {                                    \
            if (!Spared<Failing>() && FailsNow(index)) {                                           \
                return Result(Failing::Fail(original, arguments...));                              \
            }                                                                                      \
            return Failing::Pass(original, arguments...);                                          \
        }                                                                                          \
    };
// On 64-bit both conventions name the same type, and a second specialisation would be a
// redefinition; hence the condition around the next one.
VXDUMP_STAND_IN(WINAPI)
#if defined(__i386__)
VXDUMP_STAND_IN(__cdecl) // the C runtime's functions; the same convention as WINAPI on 64-bit
#endif

// How each function fails: the value it answers and the error it leaves. A close that fails has
// closed all the same, as the system's does.
#define VXDUMP_FALLIBLE_IMPORTS(X)                                                                 \
    X(CreateEventW, MakesHandle, (SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr),                 \
      "null, out of memory")                                                                       \
    X(CreateSemaphoreW, MakesHandle, (SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr),             \
      "null, out of memory")                                                                       \
    X(CreateThread, MakesHandle, (SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr),                 \
      "null, out of memory")                                                                       \
    X(CreateFileW, MakesHandle, (SetLastError(ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE),         \
      "access denied")                                                                             \
    X(WriteFile, PassThrough, (SetLastError(ERROR_DISK_FULL), FALSE), "FALSE, disk full")          \
    X(FlushFileBuffers, PassThrough, (SetLastError(ERROR_DISK_FULL), FALSE), "FALSE, disk full")   \
    X(SetFilePointerEx, PassThrough, (SetLastError(ERROR_INVALID_PARAMETER), FALSE),               \
      "FALSE, invalid parameter")                                                                  \
    X(CloseHandle, ClosesHandle,                                                                   \
      (ClosesHandle::Pass(original, arguments...), SetLastError(ERROR_INVALID_HANDLE), FALSE),     \
      "closed, FALSE, invalid handle")                                                             \
    X(CancelSynchronousIo, PassThrough, (SetLastError(ERROR_NOT_FOUND), FALSE),                    \
      "FALSE, nothing pending")                                                                    \
    X(ReleaseSemaphore, PassThrough, (SetLastError(ERROR_TOO_MANY_POSTS), FALSE),                  \
      "FALSE, too many posts")                                                                     \
    X(GlobalMemoryStatusEx, PassThrough, (SetLastError(ERROR_NOT_ENOUGH_MEMORY), FALSE),           \
      "FALSE, out of memory")                                                                      \
    X(FormatMessageA, PassThrough, (SetLastError(ERROR_NOT_ENOUGH_MEMORY), 0), "0, out of memory") \
    X(GetModuleFileNameW, PassThrough, (SetLastError(ERROR_NOT_ENOUGH_MEMORY), 0),                 \
      "0, out of memory")                                                                          \
    X(FindResourceW, PassThrough, (SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND), nullptr),          \
      "null, not found")                                                                           \
    X(LoadResource, PassThrough, (SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr),                 \
      "null, out of memory")                                                                       \
    X(LockResource, PassThrough, (SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr),                 \
      "null, out of memory")                                                                       \
    X(RegCreateKeyExW, CreatesKey, ERROR_ACCESS_DENIED, "access denied")                           \
    X(RegSetValueExW, PassThrough, ERROR_ACCESS_DENIED, "access denied")                           \
    X(RegDeleteTreeW, PassThrough, ERROR_ACCESS_DENIED, "access denied")                           \
    X(RegCloseKey, ClosesHandle,                                                                   \
      (ClosesHandle::Pass(original, arguments...), ERROR_INVALID_HANDLE),                          \
      "closed, invalid handle")                                                                    \
    X(CreateDialogParamW, MakesHandle, (SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr),           \
      "null, out of memory")                                                                       \
    X(GetDC, MakesHandle, (SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr), "null, out of memory") \
    X(GetWindowLongPtrW, PassThrough, (SetLastError(ERROR_INVALID_WINDOW_HANDLE), 0),              \
      "0, invalid window")                                                                         \
    X(SetWindowLongPtrW, PassThrough, (SetLastError(ERROR_INVALID_WINDOW_HANDLE), 0),              \
      "0, invalid window")                                                                         \
    X(CheckRadioButton, PassThrough, (SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE), "FALSE")  \
    X(LoadStringW, PassThrough, (SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND), 0), "0, not found")  \
    X(MessageBoxA, PassThrough, (SetLastError(ERROR_NOT_ENOUGH_MEMORY), 0), "0, out of memory")    \
    X(MoveWindow, PassThrough, (SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE), "FALSE")        \
    X(PostMessageA, PassThrough, (SetLastError(ERROR_NOT_ENOUGH_QUOTA), FALSE),                    \
      "FALSE, queue full")                                                                         \
    X(CreateFontW, MakesHandle, nullptr, "null")                                                   \
    X(GetDeviceCaps, PassThrough, 0, "0")                                                          \
    X(GetTextExtentPoint32W, PassThrough, FALSE, "FALSE")                                          \
    X(GetTextMetricsW, PassThrough, FALSE, "FALSE")                                                \
    X(SelectObject, PassThrough, nullptr, "null")                                                  \
    X(LoadTypeLibEx, PassThrough, E_OUTOFMEMORY, "E_OUTOFMEMORY")                                  \
    X(QueryPathOfRegTypeLib, PassThrough, TYPE_E_LIBNOTREGISTERED, "TYPE_E_LIBNOTREGISTERED")      \
    X(RegisterTypeLib, PassThrough, TYPE_E_REGISTRYACCESS, "TYPE_E_REGISTRYACCESS")                \
    X(UnRegisterTypeLib, PassThrough, TYPE_E_REGISTRYACCESS, "TYPE_E_REGISTRYACCESS")              \
    X(CoCreateInstance, PassThrough, E_OUTOFMEMORY, "E_OUTOFMEMORY")                               \
    X(CoInitialize, PassThrough, E_OUTOFMEMORY, "E_OUTOFMEMORY")                                   \
    X(CoTaskMemAlloc, PassThrough, nullptr, "null")                                                \
    X(StringFromGUID2, PassThrough, 0, "0")

struct PassThrough {
    // Forwards without any record. CoTaskMemAlloc uses this too, so its blocks do not show in
    // BlocksHeld.
    template <typename Original, typename... Arguments>
    static auto Pass(Original original, Arguments... arguments) {
        return original(arguments...);
    }
};
// The handles, keys, windows and GDI objects the module makes and has not closed.
HeldSet& Handles() {
    static auto* handles = new HeldSet;
    return *handles;
}
void Opened(void* handle) {
    // Both values mean failure, depending on the function: CreateFileW answers
    // INVALID_HANDLE_VALUE, CreateEventW null. Neither is something the module has to close.
    if (handle && handle != INVALID_HANDLE_VALUE) {
        Handles().Add(handle);
    }
}
void Closed(void* handle) {
    Handles().Remove(handle);
}
// For functions that return what they open. The cast brings HANDLE, HWND, HDC and HFONT to the one
// pointer type the set stores.
struct MakesHandle {
    template <typename Original, typename... Arguments>
    static auto Pass(Original original, Arguments... arguments) {
        auto handle = original(arguments...);
        Opened(reinterpret_cast<void*>(handle));
        return handle;
    }
};
struct ClosesHandle {
    template <typename Original, typename Handle, typename... Arguments>
    static auto Pass(Original original, Handle handle, Arguments... arguments) {
        // Forgotten before the call, not after it: once closed, the same value may be handed to
        // another thread at once, and a late removal would erase that thread's new entry.
        Closed(reinterpret_cast<void*>(handle));
        return original(handle, arguments...);
    }
};
struct ClosesSecond { // ReleaseDC(window, dc)
    template <typename Original, typename Window, typename Handle>
    static auto Pass(Original original, Window window, Handle handle) {
        Closed(reinterpret_cast<void*>(handle));
        return original(window, handle);
    }
};
struct CreatesKey { // RegCreateKeyExW's key comes back through its eighth argument
    template <typename Original, typename... Arguments>
    static LSTATUS Pass(Original original, Arguments... arguments) {
        // The arguments are copies, but the eighth is a pointer, so the call writes the key into
        // the module's own variable, from which it is read below.
        const LSTATUS result = original(arguments...);
        if (result == ERROR_SUCCESS) {
            // Index 7 is the eighth argument, counting from 0. It is read only after success, when
            // the key has been written.
            Opened(*std::get<7>(std::tie(arguments...)));
        }
        return result;
    }
};

// Builds the type a StandIn needs: Pass comes from `base`, Fail from the `failure` expression. The
// expression is pasted into Fail's body, so it can use `original` and `arguments`; that is how a
// failing CloseHandle still closes its handle. Where it is a comma list, the last value is the
// answer, after SetLastError has run.
#define VXDUMP_FAILING(function, base, failure, text)                                              \
    struct Failing_##function : base {                                                             \
        template <typename Original, typename... Arguments>                                        \
        static auto Fail([[maybe_unused]] Original original,                                       \
                         [[maybe_unused]] Arguments... arguments) {                                \
            return failure;                                                                        \
        }                                                                                          \
    };
VXDUMP_FALLIBLE_IMPORTS(VXDUMP_FAILING)

// The allocation functions fail by answering null; every block they hand out is accounted for.
struct Failing_malloc {
    // Its presence alone makes Spared scan the stack; the value is not read. Of the failing types,
    // only this one has it.
    static constexpr bool kSpared = true;
    static void* Fail(decltype(&malloc), size_t) { return errno = ENOMEM, nullptr; }
    static void* Pass(decltype(&malloc) original, size_t size) {
        void* block = original(size);
        Took(block);
        return block;
    }
};
// The C runtime allocates the copy inside itself, past the module's import of malloc, so the block
// has to be recorded here. The module returns it through free, where AccountedFree removes it.
struct Failing__strdup {
    static char* Fail(decltype(&_strdup), const char*) { return errno = ENOMEM, nullptr; }
    static char* Pass(decltype(&_strdup) original, const char* text) {
        char* copy = original(text);
        Took(copy);
        return copy;
    }
};
struct Failing_VirtualAlloc {
    static void* Fail(decltype(&VirtualAlloc), void*, SIZE_T, DWORD, DWORD) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    static void* Pass(decltype(&VirtualAlloc) original, void* address, SIZE_T size, DWORD type,
                      DWORD protection) {
        void* region = original(address, size, type, protection);
        // Only a call that leaves the choice of address to the system is counted as a new block.
        // Committing pages at an address inside a range reserved earlier adds nothing, or one
        // reservation would count several times while a single release gives it back.
        if (!address) {
            Took(region);
        }
        return region;
    }
};

// What gives blocks and handles back is never made to fail, only watched.
decltype(&free) originalFree;
void __cdecl AccountedFree(void* block) {
    // Removed before the block is freed, since the allocator may give the same address to another
    // thread straight away. A null `block` is harmless, as null is never in the set.
    GaveBack(block);
    originalFree(block);
}
decltype(&VirtualFree) originalVirtualFree;
BOOL WINAPI AccountedVirtualFree(void* address, SIZE_T size, DWORD type) {
    const BOOL freed = originalVirtualFree(address, size, type);
    // Decommitting keeps the address range reserved, so only a successful MEM_RELEASE counts as
    // giving the block back.
    if (freed && (type & MEM_RELEASE)) {
        GaveBack(address);
    }
    return freed;
}
decltype(&DestroyWindow) originalDestroyWindow;
BOOL WINAPI AccountedDestroyWindow(HWND window) {
    // Takes out windows recorded by CreateDialogParamW; for other windows this changes nothing.
    Closed(window);
    return originalDestroyWindow(window);
}
decltype(&ReleaseDC) originalReleaseDC;
int WINAPI AccountedReleaseDC(HWND window, HDC dc) {
    // The counterpart of GetDC: the device context is recorded, not the window, which may be null.
    Closed(dc);
    return originalReleaseDC(window, dc);
}
decltype(&DeleteObject) originalDeleteObject;
BOOL WINAPI AccountedDeleteObject(HGDIOBJ object) {
    // Takes out the fonts from CreateFontW. Other GDI objects were not recorded, so deleting them
    // leaves the set as it is.
    Closed(object);
    return originalDeleteObject(object);
}

template <typename Failing, typename Function>
FallibleImport Entry(size_t index, const char* name, const char* failure) {
    using Stand = StandIn<Failing, Function>;
    // Must equal the entry's position in the list, as the same number selects the counter in
    // `calls` and is compared with `failFunction`.
    Stand::index = index;
    // The row carries the address of `original`, not its value, which is still null here: the
    // constructor fills it from the module's import slot.
    return {name, failure, reinterpret_cast<void*>(&Stand::Call),
            reinterpret_cast<void**>(&Stand::original)};
}

// A function that is watched but never fails: the name to find in the import table, its
// replacement, and where to keep the real address.
struct Accounted {
    const char* name;
    void* function;
    void** original;
};
const Accounted accounted[] = {
    {"free", reinterpret_cast<void*>(&AccountedFree), reinterpret_cast<void**>(&originalFree)},
    {"VirtualFree", reinterpret_cast<void*>(&AccountedVirtualFree),
     reinterpret_cast<void**>(&originalVirtualFree)},
    {"DestroyWindow", reinterpret_cast<void*>(&AccountedDestroyWindow),
     reinterpret_cast<void**>(&originalDestroyWindow)},
    {"ReleaseDC", reinterpret_cast<void*>(&AccountedReleaseDC),
     reinterpret_cast<void**>(&originalReleaseDC)},
    {"DeleteObject", reinterpret_cast<void*>(&AccountedDeleteObject),
     reinterpret_cast<void**>(&originalDeleteObject)},
};

} // namespace

void FaultInjection::SpareAllocationsIn(const void* function, size_t length) {
    // The length is stored before the start, so a thread that sees the new start also sees a
    // length at least as recent. A null `function` turns sparing off.
    sparedLength.store(length);
    sparedCode.store(static_cast<const BYTE*>(function));
}

// Built once, on first use, and unchanged afterwards, so positions keep their meaning for the
// whole run and the constructor can compare names by index.
const std::vector<FallibleImport>& FallibleImports() {
    static const std::vector<FallibleImport> imports = [] {
        std::vector<FallibleImport> list;
// list.size() is read before the push, so it is the position the new entry is about to take: 0 for
// the first, 1 for the second.
#define VXDUMP_ENTRY(function, base, failure, text)                                                \
    list.push_back(Entry<Failing_##function, decltype(&function)>(list.size(), #function, text));
        // The three allocation functions are added by hand after the macro's list, because their
        // failing types are written out above. They pass an empty base and failure, which this
        // macro does not use.
        VXDUMP_FALLIBLE_IMPORTS(VXDUMP_ENTRY)
        VXDUMP_ENTRY(malloc, , , "null, ENOMEM")
        VXDUMP_ENTRY(_strdup, , , "null, ENOMEM")
        VXDUMP_ENTRY(VirtualAlloc, , , "null, out of memory")
#undef VXDUMP_ENTRY
#if defined(__i386__)
        // On 32-bit the pointer-sized window functions are the plain ones.
        for (FallibleImport& import : list) {
            // The # operator keeps the name as written in the list, while decltype sees the
            // function the macro of that name stands for. The import table holds the latter's
            // name, so without this change the comparison in the constructor would miss it.
            if (std::strcmp(import.name, "GetWindowLongPtrW") == 0) {
                import.name = "GetWindowLongW";
            } else if (std::strcmp(import.name, "SetWindowLongPtrW") == 0) {
                import.name = "SetWindowLongW";
            }
        }
#endif
        return list;
    }();
    return imports;
}

// These names only keep an import out of `unlisted`; nothing is patched on their account. An
// import that is neither here nor in FallibleImports is reported as its DLL and function name, so
// a new dependency of the module has to be put in one of the two lists.
const std::vector<const char*>& InfallibleImports() {
    static const std::vector<const char*> names = {
        // Locks, condition variables and thread-local values of the module's own making.
        "AcquireSRWLockExclusive", "AcquireSRWLockShared", "ReleaseSRWLockExclusive",
        "ReleaseSRWLockShared", "SleepConditionVariableSRW", "WakeConditionVariable",
        "WakeAllConditionVariable", "InitializeCriticalSection", "EnterCriticalSection",
        "LeaveCriticalSection", "TryEnterCriticalSection", "DeleteCriticalSection", "TlsGetValue",
        // Events, waits and threads of the module's own making, on handles with every access: they
        // fail only for a handle not valid.
        "SetEvent", "ResetEvent", "WaitForSingleObject", "WaitForMultipleObjects", "ResumeThread",
        // Answers about the process, the thread and the clock.
        "GetCurrentProcess", "GetCurrentProcessId", "GetCurrentThread", "GetCurrentThreadId",
        "GetThreadId", "GetLastError", "SetLastError", "GetTickCount64", "GetSystemTimeAsFileTime",
        "IsDebuggerPresent", "IsDBCSLeadByteEx", "MulDiv", "Sleep", "GetDialogBaseUnits",
        "IsDlgButtonChecked", "ShowWindow",
        // Giving back: accounted for, never made to fail.
        "free", "VirtualFree", "DestroyWindow", "ReleaseDC", "DeleteObject", "LocalFree",
        "CoTaskMemFree", "SysFreeString", "CoUninitialize",
        // The lock-order checks' own record of each thread, in test builds only: not the
        // module's work, and the checks end the process when they cannot keep it.
        "GetProcessHeap", "HeapAlloc", "HeapFree",
        // Called once when the module is loaded or the process ends.
        "DisableThreadLibraryCalls", "_initterm", "_amsg_exit", "abort", "exit", "signal",
        "TerminateProcess", "RemoveVectoredExceptionHandler", "_endthreadex",
        // Exceptions and unwinding.
        "RaiseException", "RtlCaptureContext", "RtlLookupFunctionEntry", "RtlUnwindEx",
        "RtlVirtualUnwind", "__C_specific_handler", "_setjmp", "longjmp", "_errno",
        // Called by the toolchain's runtime alone (winpthreads, thread-local storage, the C
        // runtime's start), never by the module's code: the runtime ends the process when one
        // fails (DuplicateHandle and TlsSetValue were seen to abort), which nothing can answer.
        "DuplicateHandle", "calloc", "realloc", "GetModuleHandleA", "LoadLibraryA", "setlocale",
        "CreateEventA", "CreateSemaphoreA", "_beginthreadex", "GetHandleInformation",
        "SetThreadPriority", "GetThreadPriority", "SuspendThread", "GetThreadContext",
        "SetThreadContext", "OpenProcess", "GetProcessAffinityMask", "SetProcessAffinityMask",
        "TlsAlloc", "TlsSetValue", "VirtualProtect", "VirtualQuery", "AddVectoredExceptionHandler",
        "GetModuleHandleW", "GetProcAddress", "LoadLibraryW", "MultiByteToWideChar",
        "WideCharToMultiByte",
        // Diagnostic output, whose failure changes nothing.
        "OutputDebugStringA", "fprintf", "printf", "vfprintf", "fputc", "fputs", "fwrite", "fflush",
        "__iob_func", "strerror",
        // Memory, strings and the C runtime's locale.
        "memchr", "memcmp", "memcpy", "memmove", "memset", "strcmp", "strlen", "strncmp", "wcscpy",
        "wcslen", "_ultoa", "localeconv", "___lc_codepage_func", "___mb_cur_max_func", "_lock",
        "_unlock", "_read", "_close", "strchr", "atoi", "__mb_cur_max", "_iob", "_setjmp3",
        "FreeLibrary"};
    return names;
}

FaultInjection::FaultInjection(HMODULE module) {
    const std::vector<FallibleImport>& fallible = FallibleImports();
    for (const ModuleImport& import : ModuleImports(module)) {
        bool listed = false;
        for (size_t i = 0; i < fallible.size(); ++i) {
            if (import.function == fallible[i].name) {
                *fallible[i].original = *import.slot;
                patched.emplace_back(import.slot, *import.slot);
                StoreImport(import.slot, fallible[i].standIn);
                // Collects the positions of the fallible functions that this module really
                // imports, a subset of the whole list.
                installed.push_back(i);
                listed = true;
            }
        }
        // Being watched does not mark an import as listed. The functions in `accounted` therefore
        // also stand in InfallibleImports, and one added here needs its name there as well.
        for (const Accounted& watched : accounted) {
            if (import.function == watched.name) {
                *watched.original = *import.slot;
                patched.emplace_back(import.slot, *import.slot);
                StoreImport(import.slot, watched.function);
            }
        }
        for (const char* name : InfallibleImports()) {
            listed = listed || import.function == name;
        }
        if (!listed) {
            unlisted.push_back(import.dll + "!" + import.function);
        }
    }
    // Starts from zero counts and empty sets, with no failure chosen, whatever an earlier
    // FaultInjection left in the global state.
    CountOnly();
}

FaultInjection::~FaultInjection() {
    for (auto& [slot, function] : patched) {
        StoreImport(slot, function);
    }
}

void FaultInjection::CountOnly() {
    // No index equals SIZE_MAX, so all calls are forwarded and just counted. A test can take a
    // function's count from such a run and then fail call 1, 2 and so on up to it.
    FailCall(SIZE_MAX, 0);
}

void FaultInjection::FailCall(size_t function, unsigned call) {
    // Switched off first and chosen again last, so that a thread calling in while the counters are
    // being reset cannot be failed by a mix of old and new settings. For FailCall(4, 2), the
    // second call from now on to the function at position 4 fails.
    failFunction = SIZE_MAX;
    for (std::atomic<unsigned>& count : calls) {
        count = 0;
    }
    injected = false;
    // From here on the sets hold only what is taken after this point. What the module took earlier
    // is no longer counted, even if it never gives it back.
    Blocks().Clear();
    Handles().Clear();
    failCall = call;
    failFunction = function;
}

void FaultInjection::EndFailure() {
    // Unlike CountOnly, this keeps the counts, the `injected` flag and the held sets, so a test
    // can let the module finish normally and still read the outcome.
    failFunction = SIZE_MAX;
}

// Includes the call that was made to fail but not the spared ones. `function` must be a position
// in FallibleImports.
unsigned FaultInjection::Calls(size_t function) {
    return calls[function].load();
}

bool FaultInjection::Injected() {
    return injected.load();
}

// Counts blocks from malloc, _strdup and VirtualAlloc taken since the last FailCall or CountOnly
// and not given back.
size_t FaultInjection::BlocksHeld() {
    return Blocks().Size();
}

// One total for handles, registry keys, windows, device contexts and fonts, over the same span as
// BlocksHeld.
size_t FaultInjection::HandlesHeld() {
    return Handles().Size();
}
