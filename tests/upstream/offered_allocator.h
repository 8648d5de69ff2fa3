#pragma once
// The allocator that an input pin offers before its connection; after it, whether the upstream
// pin took that one, as the pin then keeps the allocator that it was notified of.
#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

class OfferedAllocator {
public:
    explicit OfferedAllocator(IPin* input);
    HRESULT OfferResult() const { return offerResult; }
    bool Taken() const;

private:
    Microsoft::WRL::ComPtr<IMemInputPin> input;
    Microsoft::WRL::ComPtr<IMemAllocator> offered;
    HRESULT offerResult = E_NOINTERFACE;
};
