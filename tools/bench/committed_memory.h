#pragma once
// The private memory that this process has committed, found by walking its address space: what a
// process pays for whether or not it has touched it, and what runs out first in a 32-bit host.
#include <windows.h>

SIZE_T CommittedPrivateBytes();

// What a process has committed, and how much of its address space it could still reserve. The
// latter is found by reserving 1 MiB blocks until the system refuses (then releasing them all),
// because this runtime answers VirtualQuery with "reserved" for ranges that it would still hand
// out; it is probed only where the whole space is at most 4 GiB, and only while the process
// makes no allocations of its own, since for a moment none would succeed.
struct AddressSpaceUse {
    SIZE_T committedPrivate = 0;
    SIZE_T total = 0;      // from the lowest to the highest address a program may use
    SIZE_T reservable = 0; // 0 when not probed
    bool probed = false;
};

AddressSpaceUse MeasureAddressSpace();
