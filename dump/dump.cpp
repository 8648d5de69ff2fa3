#include "dump/dump.h"

#include "baseclasses/pos_passthru.h"
#include "filter/dump_filter.h"
#include "filter/dump_input_pin.h"

#include <new>

CUnknown* CDump::CreateInstance(LPUNKNOWN outer, HRESULT* result) {
    auto* dump = new (std::nothrow) CDump(outer, result);
    if (!dump) {
        *result = E_OUTOFMEMORY;
    }
    return dump;
}

CDump::CDump(LPUNKNOWN outer, HRESULT* result) : CUnknown(nullptr, outer, result) {
    if (!output.IsUsable()) {
        *result = E_OUTOFMEMORY;
        return;
    }
    filter = new (std::nothrow) CDumpFilter(this, GetOwner(), &filterLock);
    if (!filter) {
        *result = E_OUTOFMEMORY;
        return;
    }
    inputPin = new (std::nothrow) CDumpInputPin(this, filter, &filterLock, result);
    if (!inputPin) {
        *result = E_OUTOFMEMORY;
        return;
    }
}

CDump::~CDump() {
    // A writer left running by a filter that was never stopped would outlive
    // the ring and the file it uses.
    output.EndRun();
    output.WaitIdle();
    // A file opened in file mode stays open when a callback is installed later, and CloseFile
    // leaves it alone in callback mode; the end of the object must not leak its handle.
    callbacks.mode.store(false);
    CloseFile();
    delete inputPin;
    // Its own CloseFile finds the file closed.
    delete filter;
    delete positionPassThru;
    fileName.Set(nullptr);
}
