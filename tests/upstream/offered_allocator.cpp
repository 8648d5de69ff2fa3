/*
 * Compares by pointer the allocator an input pin returned at construction, before connecting, with
 * the one it returns later.
 */
#include "tests/upstream/offered_allocator.h"

OfferedAllocator::OfferedAllocator(IPin* pin) {
    if (pin && SUCCEEDED(pin->QueryInterface(IID_PPV_ARGS(&input)))) {
        offerResult = input->GetAllocator(&offered);
    }
}

bool OfferedAllocator::Taken() const {
    Microsoft::WRL::ComPtr<IMemAllocator> used;
    return offered && SUCCEEDED(input->GetAllocator(&used)) && used.Get() == offered.Get();
}
