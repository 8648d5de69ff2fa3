/*
 * Keeps the description of one media buffer, namely its times, flags, stream id, data length and
 * an optional media type, and hands it out through IMediaSample and IMediaSample2. The sample
 * flags decide which stored values count: the times stay in their fields but are read only while
 * their flags are set. The single setters and SetProperties write the same fields, so either way
 * of setting is seen by both ways of reading. The fields take no lock and rely on one user at a
 * time; the reference count alone is atomic. The last Release clears the description and then
 * gives the sample back to its allocator.
 */
#include "baseclasses/media_sample.h"

#include "baseclasses/base_allocator.h"
#include "baseclasses/media_type.h"

#include <vfwmsgs.h>

#include <algorithm>
#include <cstring>

namespace {

// The flags that say nothing about the sample's times.
constexpr DWORD kTimeFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;

// S_FALSE is a success code too, so callers must compare with S_OK; SUCCEEDED is true for both
// answers.
HRESULT FlagAnswer(DWORD flags, DWORD flag) {
    return (flags & flag) ? S_OK : S_FALSE;
}

// Any nonzero BOOL sets the flag, not just TRUE.
void SetFlag(DWORD& flags, DWORD flag, BOOL on) {
    flags = on ? flags | flag : flags & ~flag;
}

} // namespace

// The data length starts as the whole buffer, until a user sets a shorter one.
CMediaSample::CMediaSample(CBaseAllocator* allocator, BYTE* buffer, long size)
    : allocator(allocator), buffer(buffer), size(size), actualLength(size) {}

// The media type is the one thing freed here; the buffer memory is not the sample's to free.
CMediaSample::~CMediaSample() {
    DeleteMediaType(mediaType);
}

// Clearing the flags is enough to void the start and stop times, whose old values remain in their
// fields. The type must be deleted before its pointer is dropped, or its memory would leak.
void CMediaSample::Reset() {
    flags = 0;
    typeSpecificFlags = 0;
    streamId = AM_STREAM_MEDIA;
    mediaTimeValid = false;
    DeleteMediaType(mediaType);
    mediaType = nullptr;
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IMediaSample || riid == IID_IMediaSample2) {
        *ppv = static_cast<IMediaSample2*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Relaxed order is enough, as a caller can only add a reference while one is already held, and
// nothing is published by it.
STDMETHODIMP_(ULONG) CMediaSample::AddRef() {
    return ULONG(refCount.fetch_add(1, std::memory_order_relaxed) + 1);
}

STDMETHODIMP_(ULONG) CMediaSample::Release() {
    // Release order: whatever the last holder wrote must be seen by the next user of the buffer.
    const LONG count = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
        // Reset comes first: once the allocator has the sample back, another thread may be given
        // it, and a later reset would wipe that user's flags and type.
        Reset();
        allocator->ReleaseBuffer(this);
    }
    // The local count is returned because the member may already belong to the sample's next use.
    return ULONG(count);
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** result) {
    if (!result) {
        return E_POINTER;
    }
    *result = buffer;
    return S_OK;
}

STDMETHODIMP_(long) CMediaSample::GetSize() {
    return size;
}

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* startTime, REFERENCE_TIME* stopTime) {
    if (!startTime || !stopTime) {
        return E_POINTER;
    }
    if (!(flags & AM_SAMPLE_TIMEVALID)) {
        return VFW_E_SAMPLE_TIME_NOT_SET;
    }
    *startTime = start;
    if (!(flags & AM_SAMPLE_STOPVALID)) {
        *stopTime = start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *stopTime = stop;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* startTime, REFERENCE_TIME* stopTime) {
    // Both time flags go first, so that a start given alone does not leave the stop of an earlier
    // call valid.
    flags &= ~kTimeFlags;
    if (startTime) {
        start = *startTime;
        flags |= AM_SAMPLE_TIMEVALID;
        if (stopTime) {
            stop = *stopTime;
            flags |= AM_SAMPLE_STOPVALID;
        }
    }
    return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint() {
    return FlagAnswer(flags, AM_SAMPLE_SPLICEPOINT);
}

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL sync) {
    SetFlag(flags, AM_SAMPLE_SPLICEPOINT, sync);
    return S_OK;
}

STDMETHODIMP CMediaSample::IsPreroll() {
    return FlagAnswer(flags, AM_SAMPLE_PREROLL);
}

STDMETHODIMP CMediaSample::SetPreroll(BOOL preroll) {
    SetFlag(flags, AM_SAMPLE_PREROLL, preroll);
    return S_OK;
}

STDMETHODIMP_(long) CMediaSample::GetActualDataLength() {
    return actualLength;
}

STDMETHODIMP CMediaSample::SetActualDataLength(long length) {
    if (length < 0 || length > size) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    actualLength = length;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** result) {
    if (!result) {
        return E_POINTER;
    }
    *result = nullptr;
    // The flag decides, and the caller gets a deep copy to free with DeleteMediaType, which stays
    // valid after the sample is released.
    if (!(flags & AM_SAMPLE_TYPECHANGED)) {
        return S_FALSE;
    }
    *result = CreateMediaType(mediaType);
    return *result ? S_OK : E_OUTOFMEMORY;
}

// The copy is made before the old type is deleted. Running out of memory therefore leaves type and
// flag as they were, and a caller may pass the sample's own type, as GetProperties hands it out.
HRESULT CMediaSample::ChangeMediaType(const AM_MEDIA_TYPE* type) {
    AM_MEDIA_TYPE* copy = nullptr;
    if (type && !(copy = CreateMediaType(type))) {
        return E_OUTOFMEMORY;
    }
    DeleteMediaType(mediaType);
    mediaType = copy;
    SetFlag(flags, AM_SAMPLE_TYPECHANGED, copy != nullptr);
    return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
    return ChangeMediaType(type);
}

STDMETHODIMP CMediaSample::IsDiscontinuity() {
    return FlagAnswer(flags, AM_SAMPLE_DATADISCONTINUITY);
}

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL discontinuity) {
    SetFlag(flags, AM_SAMPLE_DATADISCONTINUITY, discontinuity);
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* startTime, LONGLONG* stopTime) {
    if (!startTime || !stopTime) {
        return E_POINTER;
    }
    if (!mediaTimeValid) {
        return VFW_E_MEDIA_TIME_NOT_SET;
    }
    *startTime = mediaStart;
    *stopTime = mediaStop;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* startTime, LONGLONG* stopTime) {
    // A null start clears the media times whatever the stop is. A start without a stop is refused
    // below, and the earlier media times stay valid.
    if (!startTime) {
        mediaTimeValid = false;
        return S_OK;
    }
    if (!stopTime) {
        return E_POINTER;
    }
    mediaStart = *startTime;
    mediaStop = *stopTime;
    mediaTimeValid = true;
    return S_OK;
}

// The whole structure is filled in and then cut to the caller's length. With a length of 8, the
// caller receives cbData = 8 and the type-specific flags, and nothing is written past them. The
// times are copied even when unset, so a reader must look at dwSampleFlags first.
STDMETHODIMP CMediaSample::GetProperties(DWORD length, BYTE* result) {
    if (!result) {
        return E_POINTER;
    }
    AM_SAMPLE2_PROPERTIES all{};
    all.cbData = std::min<DWORD>(length, sizeof all);
    all.dwTypeSpecificFlags = typeSpecificFlags;
    all.dwSampleFlags = flags;
    all.lActual = actualLength;
    all.tStart = start;
    all.tStop = stop;
    all.dwStreamId = streamId;
    // The sample's own type, valid while the sample is held, as the interface describes it.
    all.pMediaType = mediaType;
    all.pbBuffer = buffer;
    all.cbBuffer = size;
    memcpy(result, &all, all.cbData);
    return S_OK;
}

// The checks, and the type copy that may run out of memory, come before the first field is
// changed, so a failed call leaves the sample as it was. The length argument alone tells how far
// the block reaches; the block's own cbData is not read.
STDMETHODIMP CMediaSample::SetProperties(DWORD length, const BYTE* given) {
    if (!given) {
        return E_POINTER;
    }
    AM_SAMPLE2_PROPERTIES wanted{};
    if (length > sizeof wanted) {
        return E_INVALIDARG;
    }
    // Fields past the given length stay zero and are told from given zeros by their position. With
    // a length of 16, the sample flags (ending at byte 12) and lActual (ending at 16) are taken,
    // while tStart, ending at 24, is not.
    memcpy(&wanted, given, length);
    // Whether the given block reaches to the end of a field of `wanted`.
    auto covers = [&wanted, length](const auto& field) {
        const auto* base = reinterpret_cast<const BYTE*>(&wanted);
        const auto* at = reinterpret_cast<const BYTE*>(&field);
        return length >= size_t(at - base) + sizeof field;
    };
    // The buffer and its size stay the sample's own. A zero in either leaves it as it is: that
    // is what a caller gives that fills a zeroed structure with the fields it means to set.
    if ((covers(wanted.pbBuffer) && wanted.pbBuffer && wanted.pbBuffer != buffer) ||
        (covers(wanted.cbBuffer) && wanted.cbBuffer != 0 && wanted.cbBuffer != size)) {
        return E_INVALIDARG;
    }
    // Zero is a real length here, unlike for the buffer fields: a zeroed block that reaches
    // lActual sets the data length to 0.
    if (covers(wanted.lActual) && (wanted.lActual < 0 || wanted.lActual > size)) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    const bool typeGiven = covers(wanted.pMediaType);
    if (typeGiven) {
        HRESULT hr = ChangeMediaType(
            (wanted.dwSampleFlags & AM_SAMPLE_TYPECHANGED) ? wanted.pMediaType : nullptr);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (covers(wanted.dwTypeSpecificFlags)) {
        typeSpecificFlags = wanted.dwTypeSpecificFlags;
    }
    if (covers(wanted.dwSampleFlags)) {
        // A type change needs the type itself, which only a longer block carries.
        const DWORD typeFlag = typeGiven ? wanted.dwSampleFlags & AM_SAMPLE_TYPECHANGED
                                         : flags & AM_SAMPLE_TYPECHANGED;
        // The other flags are replaced as a whole, so a bit the caller leaves out is cleared, the
        // time flags included.
        flags = (wanted.dwSampleFlags & ~AM_SAMPLE_TYPECHANGED) | typeFlag;
    }
    if (covers(wanted.lActual)) {
        actualLength = wanted.lActual;
    }
    if (covers(wanted.tStart)) {
        start = wanted.tStart;
    }
    if (covers(wanted.tStop)) {
        stop = wanted.tStop;
    }
    if (covers(wanted.dwStreamId)) {
        streamId = wanted.dwStreamId;
    }
    return S_OK;
}
