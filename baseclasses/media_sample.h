#pragma once
#include <windows.h>
#include <strmif.h>

#include <atomic>

class CBaseAllocator;

// One buffer of an allocator, handed out by GetBuffer. Its reference count belongs to the
// sample alone: when the last reference goes, the sample forgets what described its last use
// (times, flags, media type; the data length stays) and goes back to its allocator.
class CMediaSample : public IMediaSample2 {
public:
    CMediaSample(CBaseAllocator* allocator, BYTE* buffer, long size);
    virtual ~CMediaSample();
    CMediaSample(const CMediaSample&) = delete;
    CMediaSample& operator=(const CMediaSample&) = delete;

    // The allocator hands the sample out with one reference.
    void HandOut() { refCount.store(1, std::memory_order_relaxed); }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IMediaSample
    STDMETHODIMP GetPointer(BYTE** buffer) override;
    STDMETHODIMP_(long) GetSize() override;
    // VFW_E_SAMPLE_TIME_NOT_SET without a start; VFW_S_NO_STOP_TIME with stop = start + 1
    // when only the start was set.
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    // A null start clears both times; a null stop sets the start alone.
    STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL sync) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL preroll) override;
    STDMETHODIMP_(long) GetActualDataLength() override;
    // VFW_E_BUFFER_OVERFLOW for a length below 0 or above the size.
    STDMETHODIMP SetActualDataLength(long length) override;
    // S_FALSE and a null type unless the sample carries a type change.
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override;
    // A null type removes the type change.
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL discontinuity) override;
    // VFW_E_MEDIA_TIME_NOT_SET unless both media times were set.
    STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
    // Two null times clear them; a start needs a stop (E_POINTER).
    STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* stop) override;

    // IMediaSample2: the properties as far as `size` bytes of AM_SAMPLE2_PROPERTIES reach. The
    // buffer and its size cannot be changed: SetProperties leaves them as they are when given as
    // zero and refuses other values than the sample's own (E_INVALIDARG), taking nothing.
    STDMETHODIMP GetProperties(DWORD size, BYTE* properties) override;
    STDMETHODIMP SetProperties(DWORD size, const BYTE* properties) override;

private:
    friend class CBaseAllocator;

    void Reset();
    HRESULT ChangeMediaType(const AM_MEDIA_TYPE* type);

    CBaseAllocator* const allocator;
    BYTE* const buffer;
    const long size;
    std::atomic<LONG> refCount{0};
    // Whether the allocator handed the sample out and has not had it back; only the allocator
    // uses it, under its lock.
    bool out = false;

    // Guarded by the sample's user, as a sample has one owner at a time.
    DWORD flags = 0; // AM_SAMPLE_* bits
    DWORD typeSpecificFlags = 0;
    DWORD streamId = AM_STREAM_MEDIA;
    long actualLength;
    REFERENCE_TIME start = 0, stop = 0;
    bool mediaTimeValid = false;
    LONGLONG mediaStart = 0, mediaStop = 0;
    AM_MEDIA_TYPE* mediaType = nullptr;
};
