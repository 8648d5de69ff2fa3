/*
 * Measures this process's committed private memory and, in a small address space, how much more it
 * could reserve. MeasureAddressSpace takes the committed figure before probing, so the probe's own
 * list of blocks is not in it.
 */
#include "tools/bench/committed_memory.h"

#include <vector>

namespace {

constexpr SIZE_T kProbeBlock = 1 << 20;
constexpr ULONGLONG kLargestProbed = 1ull << 32;

SIZE_T ReservableBytes() {
    std::vector<void*> blocks;
    while (void* block = VirtualAlloc(nullptr, kProbeBlock, MEM_RESERVE, PAGE_NOACCESS)) {
        blocks.push_back(block);
    }
    for (void* block : blocks) {
        // MEM_RELEASE requires a size of 0 and frees the whole reservation.
        VirtualFree(block, 0, MEM_RELEASE);
    }
    return blocks.size() * kProbeBlock;
}

} // namespace

SIZE_T CommittedPrivateBytes() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    auto* at = static_cast<BYTE*>(system.lpMinimumApplicationAddress);
    auto* const end = static_cast<BYTE*>(system.lpMaximumApplicationAddress);
    SIZE_T committed = 0;
    MEMORY_BASIC_INFORMATION region;
    while (at < end && VirtualQuery(at, &region, sizeof region) == sizeof region) {
        // Program images and mapped files have other types and are not counted, nor are ranges
        // that are merely reserved.
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            committed += region.RegionSize;
        }
        at = static_cast<BYTE*>(region.BaseAddress) + region.RegionSize;
    }
    return committed;
}

AddressSpaceUse MeasureAddressSpace() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    AddressSpaceUse use;
    use.committedPrivate = CommittedPrivateBytes();
    // The highest address is itself usable, hence the 1: from 0x10000 to 0x7FFEFFFF makes
    // 0x7FFE0000 bytes.
    use.total = SIZE_T(static_cast<BYTE*>(system.lpMaximumApplicationAddress) -
                       static_cast<BYTE*>(system.lpMinimumApplicationAddress)) +
                1;
    if (ULONGLONG(use.total) <= kLargestProbed) {
        use.reservable = ReservableBytes();
        use.probed = true;
    }
    return use;
}
