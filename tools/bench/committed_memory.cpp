#include "tools/bench/committed_memory.h"

SIZE_T CommittedPrivateBytes() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    auto* at = static_cast<BYTE*>(system.lpMinimumApplicationAddress);
    auto* const end = static_cast<BYTE*>(system.lpMaximumApplicationAddress);
    SIZE_T committed = 0;
    MEMORY_BASIC_INFORMATION region;
    while (at < end && VirtualQuery(at, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            committed += region.RegionSize;
        }
        at = static_cast<BYTE*>(region.BaseAddress) + region.RegionSize;
    }
    return committed;
}
