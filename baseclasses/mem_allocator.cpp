#include "baseclasses/mem_allocator.h"

namespace {

// What VirtualAlloc's blocks are aligned to at least.
constexpr LONGLONG kBlockAlign = 65536;

LONGLONG RoundUp(LONGLONG value, LONGLONG unit) {
    return (value + unit - 1) / unit * unit;
}

} // namespace

CMemAllocator::CMemAllocator(LPCTSTR name, LPUNKNOWN outer, HRESULT* result)
    : CBaseAllocator(name, outer, result) {}

CMemAllocator::~CMemAllocator() {
    // Samples out keep the allocator alive, so a decommit now frees the memory at once.
    Decommit();
}

HRESULT CMemAllocator::Alloc() {
    const LONGLONG align = properties.cbAlign;
    // SetProperties made prefix plus buffer a whole number of alignment units; the first
    // buffer's prefix is moved so that the buffer itself starts aligned.
    const LONGLONG stride = LONGLONG(properties.cbPrefix) + properties.cbBuffer;
    const LONGLONG lead = RoundUp(properties.cbPrefix, align) - properties.cbPrefix;
    const LONGLONG slack = align > kBlockAlign ? align : 0;
    const LONGLONG total = slack + lead + stride * properties.cBuffers;
    if (ULONGLONG(total) > SIZE_MAX) {
        return E_OUTOFMEMORY;
    }
    memory = static_cast<BYTE*>(
        VirtualAlloc(nullptr, SIZE_T(total), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!memory) {
        return E_OUTOFMEMORY;
    }
    const ULONG_PTR base = RoundUp(LONGLONG(ULONG_PTR(memory)), align);
    BYTE* first = reinterpret_cast<BYTE*>(base) + lead + properties.cbPrefix;
    for (long i = 0; i < properties.cBuffers; ++i) {
        HRESULT hr = AddSample(first + stride * i);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

void CMemAllocator::FreeMemory() {
    VirtualFree(memory, 0, MEM_RELEASE);
    memory = nullptr;
}
