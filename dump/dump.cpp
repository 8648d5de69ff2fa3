#include "dump/dump.h"

CDump::CDump(LPUNKNOWN outer, HRESULT* result) : CUnknown(nullptr, outer, result) {
    if (!ring.IsUsable() && result) {
        *result = E_OUTOFMEMORY;
    }
    openMode.store(1);
}

CDump::~CDump() {
    // A writer left running by a filter that was never stopped would outlive
    // the ring and the file it uses.
    StopWriter();
    CloseFile();
    fileName.Set(nullptr);
}
