#pragma once
#include "baseclasses/base_allocator.h"

// The allocator an input pin offers: all buffers in one block of virtual memory, so that each
// buffer starts on its alignment after its prefix.
class CMemAllocator : public CBaseAllocator {
public:
    CMemAllocator(LPCTSTR name, LPUNKNOWN outer, HRESULT* result);
    ~CMemAllocator() override;

protected:
    HRESULT Alloc() REQUIRES(lock) override;
    void FreeMemory() REQUIRES(lock) override;

private:
    BYTE* memory GUARDED_BY(lock) = nullptr;
};
