/*
 * Builds the dump object in order of need, output, filter, then pin, stopping at the first failed
 * allocation with the error in *result.
 */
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
    filter.reset(new (std::nothrow) CDumpFilter(this, GetOwner(), &filterLock));
    if (!filter) {
        *result = E_OUTOFMEMORY;
        return;
    }
    // The pin takes the filter's pointer, so the filter must exist first.
    inputPin.reset(new (std::nothrow) CDumpInputPin(this, filter.get(), &filterLock, result));
    if (!inputPin) {
        *result = E_OUTOFMEMORY;
        return;
    }
}

CDump::~CDump() {
    // Still null if no pass-through was ever made, which delete accepts.
    delete positionPassThru;
    fileName.Set(nullptr);
}
