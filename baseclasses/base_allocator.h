#pragma once
#include "baseclasses/critsec.h"
#include "baseclasses/media_sample.h"
#include "baseclasses/unknown.h"

#include <strmif.h>

#include <vector>

// IMemAllocator over a fixed set of samples whose memory a derived class provides. GetBuffer
// and the return of a sample take the allocator's lock and nothing else: the kernel is asked
// only when a GetBuffer has to wait for a buffer, and to wake it. A decommit refuses further
// GetBuffer calls at once, ends every wait, and frees the memory when the last sample is back.
// A derived class decommits in its destructor, which frees its memory: samples out keep the
// allocator alive, so none is out by then.
class CBaseAllocator : public CUnknown, public IMemAllocator {
public:
    CBaseAllocator(LPCTSTR name, LPUNKNOWN outer, HRESULT* result);
    ~CBaseAllocator() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // The actual properties: the buffer size rounded up so that prefix and buffer fill whole
    // alignment units. VFW_E_BADALIGN unless the alignment is a power of two;
    // VFW_E_BUFFERS_OUTSTANDING while samples are out; VFW_E_ALREADY_COMMITTED while committed.
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual)
        EXCLUDES(lock) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* actual) EXCLUDES(lock) override;
    // VFW_E_BADALIGN or VFW_E_SIZENOTSET before the properties are set; E_OUTOFMEMORY, before
    // anything is reserved, for properties whose buffers and samples cannot fit in memory.
    STDMETHODIMP Commit() EXCLUDES(lock) override;
    STDMETHODIMP Decommit() EXCLUDES(lock) override;
    // Waits for a free buffer unless AM_GBF_NOWAIT (VFW_E_TIMEOUT); VFW_E_NOT_COMMITTED when not
    // committed, also for a wait that a decommit ends.
    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                           DWORD flags) EXCLUDES(lock) override;
    // Called by a sample when its last reference goes. E_INVALIDARG for a sample that is not
    // out of this allocator: another allocator's, or one of its own that is back already. Takes
    // the same time whatever the number of buffers.
    STDMETHODIMP ReleaseBuffer(IMediaSample* sample) EXCLUDES(lock) override;

protected:
    // Provides memory for properties.cBuffers buffers of properties.cbBuffer bytes, each
    // aligned and preceded by its prefix, and adds each with AddSample. Called under the lock.
    virtual HRESULT Alloc() REQUIRES(lock) = 0;
    // Frees the memory of Alloc; every sample is back and already deleted. Called under the lock.
    virtual void FreeMemory() REQUIRES(lock) = 0;

    HRESULT AddSample(BYTE* buffer) REQUIRES(lock);

    CCritSec lock{"allocator", kRankAllocator};
    ALLOCATOR_PROPERTIES properties GUARDED_BY(lock){};

private:
    // False for properties whose buffers and samples no commit could ever make.
    bool CouldEverCommit() const REQUIRES(lock);
    void FreeIfIdle() REQUIRES(lock);
    // The sample of this allocator at `given`, or null: found from the address alone, as a
    // pointer that is not ours may point at anything.
    CMediaSample* OwnSample(const IMediaSample* given) const REQUIRES(lock);

    HANDLE bufferFreed; // semaphore: one count per waiting GetBuffer woken
    bool committed GUARDED_BY(lock) = false;
    bool allocated GUARDED_BY(lock) = false; // memory and samples exist
    // Every sample in one array with room for properties.cBuffers of them.
    CMediaSample* samples GUARDED_BY(lock) = nullptr;
    size_t made GUARDED_BY(lock) = 0; // samples made in the array so far
    // Reserved for every sample, so returns never allocate.
    std::vector<CMediaSample*> freeSamples GUARDED_BY(lock);
    long waiting GUARDED_BY(lock) = 0; // GetBuffer calls waiting for bufferFreed
};
