#include "tests/support/process_counts.h"

#include <tlhelp32.h>

#include <algorithm>
#include <vector>

namespace {

// One row of the system's handle table as NtQuerySystemInformation gives it.
struct SystemHandleEntry {
    ULONG ownerProcess;
    BYTE objectType;
    BYTE flags;
    USHORT value;
    void* object;
    ACCESS_MASK access;
};

} // namespace

DWORD CountThreads() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    DWORD count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) {
            ++count;
        }
    }
    CloseHandle(snapshot);
    return count;
}

// The handles the process holds in the system's own table: this runtime's GetProcessHandleCount
// answers 0, which would make any growth invisible.
DWORD CountHandles() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) {
        return count;
    }
    using QueryFunction = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<QueryFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    constexpr ULONG kSystemHandleInformation = 16;
    constexpr LONG kInfoLengthMismatch = LONG(0xC0000004);
    if (!query) {
        return 0;
    }
    std::vector<BYTE> table(1 << 20);
    ULONG needed = 0;
    LONG status;
    while ((status = query(kSystemHandleInformation, table.data(), ULONG(table.size()), &needed)) ==
           kInfoLengthMismatch) {
        table.resize(std::max<size_t>(table.size() * 2, needed));
    }
    if (status < 0) {
        return 0;
    }
    const ULONG rows = *reinterpret_cast<const ULONG*>(table.data());
    const auto* entries = reinterpret_cast<const SystemHandleEntry*>(table.data() + sizeof(void*));
    for (ULONG i = 0; i < rows; ++i) {
        if (entries[i].ownerProcess == GetCurrentProcessId()) {
            ++count;
        }
    }
    return count;
}
