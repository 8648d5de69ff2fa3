#include "baseclasses/base_allocator.h"

#include "baseclasses/com_boundary.h"
#include "baseclasses/waits.h"

#include <vfwmsgs.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

namespace {

bool IsPowerOfTwo(long value) {
    return value > 0 && (value & (value - 1)) == 0;
}

} // namespace

CBaseAllocator::CBaseAllocator(LPCTSTR name, LPUNKNOWN outer, HRESULT* result)
    : CUnknown(name, outer, result), bufferFreed(CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr)) {
    if (!bufferFreed && result) {
        *result = E_OUTOFMEMORY;
    }
}

CBaseAllocator::~CBaseAllocator() {
    if (bufferFreed) {
        CloseHandle(bufferFreed);
    }
}

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    if (riid == IID_IMemAllocator) {
        return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                           ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) {
        return E_POINTER;
    }
    CAutoLock guard(&lock);
    if (freeSamples.size() != made) {
        return VFW_E_BUFFERS_OUTSTANDING;
    }
    if (committed) {
        return VFW_E_ALREADY_COMMITTED;
    }
    if (!IsPowerOfTwo(request->cbAlign)) {
        return VFW_E_BADALIGN;
    }
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0) {
        return E_INVALIDARG;
    }
    const LONGLONG span = LONGLONG(request->cbPrefix) + request->cbBuffer;
    const LONGLONG rounded = (span + request->cbAlign - 1) / request->cbAlign * request->cbAlign;
    if (rounded > LONG_MAX) {
        return E_OUTOFMEMORY;
    }
    // Memory of a decommit that waited for its samples goes before the new shape takes over.
    FreeIfIdle();
    properties = *request;
    properties.cbBuffer = long(rounded - request->cbPrefix);
    *actual = properties;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* actual) {
    if (!actual) {
        return E_POINTER;
    }
    CAutoLock guard(&lock);
    *actual = properties;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::Commit() {
    CAutoLock guard(&lock);
    if (committed) {
        return S_OK;
    }
    if (!IsPowerOfTwo(properties.cbAlign)) {
        return VFW_E_BADALIGN;
    }
    if (properties.cBuffers <= 0 || properties.cbBuffer <= 0) {
        return VFW_E_SIZENOTSET;
    }
    // After a decommit that still waits for samples the buffers are kept and used again.
    if (!allocated) {
        if (!CouldEverCommit()) {
            return E_OUTOFMEMORY;
        }
        try {
            freeSamples.reserve(size_t(properties.cBuffers));
        } catch (...) {
            return CaughtExceptionResult();
        }
        samples = static_cast<CMediaSample*>(
            ::operator new(size_t(properties.cBuffers) * sizeof(CMediaSample), std::nothrow));
        if (!samples) {
            return E_OUTOFMEMORY;
        }
        HRESULT hr = Alloc();
        allocated = true;
        if (FAILED(hr)) {
            FreeIfIdle();
            return hr;
        }
    }
    committed = true;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::Decommit() {
    CAutoLock guard(&lock);
    if (!committed) {
        return S_OK;
    }
    committed = false;
    if (waiting > 0) {
        ReleaseSemaphore(bufferFreed, waiting, nullptr);
        waiting = 0;
    }
    FreeIfIdle();
    return S_OK;
}

// A request is refused before anything is reserved when it can never be met: when the sample
// array or the free list cannot hold a sample for every buffer, or when what a commit takes at once
// is beyond the process's address space or beyond all the system can commit (its memory and page
// files together). A commit takes every buffer with its prefix and alignment, which SetProperties
// made whole units, and for each buffer a sample object and a place in the free list; all of it is
// committed memory. A larger request would fail anyway, but only after reserving the list and,
// for a count in the hundreds of millions, after making one sample after another until memory
// runs out.
bool CBaseAllocator::CouldEverCommit() const {
    const auto count = ULONGLONG(properties.cBuffers);
    if (count > std::min(SIZE_MAX / sizeof(CMediaSample), freeSamples.max_size())) {
        return false;
    }
    const ULONGLONG perBuffer = ULONGLONG(properties.cbPrefix) + ULONGLONG(properties.cbBuffer) +
                                sizeof(CMediaSample) + sizeof(freeSamples[0]);
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    // Without the figures the allocations themselves tell. Totals of 0 are no figures: this
    // runtime keeps them in a cache that the first call of a process fills, and a call made while
    // another one fills it is answered from the empty cache.
    if (!GlobalMemoryStatusEx(&memory) || memory.ullTotalVirtual == 0 ||
        memory.ullTotalPageFile == 0) {
        return true;
    }
    // Both factors are below 2^32, so the product cannot overflow.
    return count * perBuffer <= std::min(memory.ullTotalVirtual, memory.ullTotalPageFile);
}

void CBaseAllocator::FreeIfIdle() {
    if (!allocated || committed || freeSamples.size() != made) {
        return;
    }
    freeSamples.clear();
    while (made > 0) {
        samples[--made].~CMediaSample();
    }
    ::operator delete(samples);
    samples = nullptr;
    FreeMemory();
    allocated = false;
}

HRESULT CBaseAllocator::AddSample(BYTE* buffer) {
    if (made == size_t(properties.cBuffers)) {
        return E_UNEXPECTED;
    }
    // The array has room for every buffer and the free list was reserved for each: nothing here
    // allocates.
    CMediaSample* sample = new (samples + made) CMediaSample(this, buffer, properties.cbBuffer);
    ++made;
    freeSamples.push_back(sample);
    return S_OK;
}

CMediaSample* CBaseAllocator::OwnSample(const IMediaSample* given) const {
    if (made == 0) {
        return nullptr;
    }
    // Compared as numbers, since `given` may point into anything.
    const auto first = reinterpret_cast<uintptr_t>(static_cast<IMediaSample*>(samples));
    const auto address = reinterpret_cast<uintptr_t>(given);
    if (address < first) {
        return nullptr;
    }
    const uintptr_t offset = address - first;
    if (offset % sizeof(CMediaSample) != 0 || offset / sizeof(CMediaSample) >= made) {
        return nullptr;
    }
    return samples + offset / sizeof(CMediaSample);
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** result, REFERENCE_TIME*, REFERENCE_TIME*,
                                       DWORD flags) {
    if (!result) {
        return E_POINTER;
    }
    *result = nullptr;
    // Checked whether or not this call has to wait: whoever returns a sample may need a lock
    // that the caller holds.
    if (!(flags & AM_GBF_NOWAIT)) {
        LockOrderBlockingCall("wait for a free buffer");
    }
    lock.Lock();
    for (;;) {
        if (!committed) {
            lock.Unlock();
            return VFW_E_NOT_COMMITTED;
        }
        if (!freeSamples.empty()) {
            break;
        }
        if (flags & AM_GBF_NOWAIT) {
            lock.Unlock();
            return VFW_E_TIMEOUT;
        }
        ++waiting;
        lock.Unlock();
        // Ends: every return of a sample and every decommit wakes the waits it counted.
        WaitForObject(bufferFreed, INFINITE, "wait for a free buffer");
        lock.Lock();
    }
    CMediaSample* sample = freeSamples.back();
    freeSamples.pop_back();
    sample->out = true;
    lock.Unlock();
    // A sample out keeps its allocator, so that its return always finds it.
    NonDelegatingAddRef();
    sample->HandOut();
    *result = sample;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* given) {
    if (!given) {
        return E_POINTER;
    }
    {
        CAutoLock guard(&lock);
        CMediaSample* sample = OwnSample(given);
        // A sample that is back already would be on the free list twice, and its allocator
        // would lose a reference the sample no longer holds.
        if (!sample || !sample->out) {
            return E_INVALIDARG;
        }
        sample->out = false;
        // Reserved for every sample, and each is on the list at most once: never allocates.
        freeSamples.push_back(sample);
        if (waiting > 0) {
            --waiting;
            ReleaseSemaphore(bufferFreed, 1, nullptr);
        }
        FreeIfIdle();
    }
    NonDelegatingRelease();
    return S_OK;
}
