/*
 * Answers the media sample interface from plain fields, so that a test decides what each query
 * returns. The object starts with one reference, which Create hands to its ComPtr, and deletes
 * itself when Release brings the count to zero. The interface's setters and the test's own setters
 * write the same fields, so the one called last decides the next answer.
 */
#include "tests/support/fake_sample.h"

// The parameter hides the member and is empty after the move, hence this->bytes. The member must
// stay declared before actualLength, because members are initialised in declaration order.
FakeSample::FakeSample(std::vector<BYTE> bytes)
    : bytes(std::move(bytes)), actualLength(static_cast<long>(this->bytes.size())) {}

Microsoft::WRL::ComPtr<FakeSample> FakeSample::Create(std::vector<BYTE> bytes) {
    Microsoft::WRL::ComPtr<FakeSample> sample;
    // Takes over the reference the object is created with (mingw-w64's Attach would add one).
    *sample.ReleaseAndGetAddressOf() = new FakeSample(std::move(bytes));
    return sample;
}

void FakeSample::SetTimeResult(HRESULT result, REFERENCE_TIME newStart, REFERENCE_TIME newStop) {
    timeResult = result;
    start = newStart;
    stop = newStop;
}

STDMETHODIMP FakeSample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    // A request for IMediaSample2 is refused, so callers have to work through IMediaSample.
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
        *ppv = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) FakeSample::AddRef() {
    return ++refCount;
}

STDMETHODIMP_(ULONG) FakeSample::Release() {
    // The count is kept in a local because refCount is gone once the object is deleted.
    ULONG count = --refCount;
    if (count == 0) {
        delete this;
    }
    return count;
}

// Hands out the vector's own storage, which is valid only while the sample lives.
STDMETHODIMP FakeSample::GetPointer(BYTE** buffer) {
    if (!buffer) {
        return E_POINTER;
    }
    *buffer = SUCCEEDED(pointerResult) && !nullBuffer ? bytes.data() : nullptr;
    return pointerResult;
}

STDMETHODIMP_(long) FakeSample::GetSize() {
    return static_cast<long>(bytes.size());
}

STDMETHODIMP FakeSample::GetTime(REFERENCE_TIME* startOut, REFERENCE_TIME* stopOut) {
    if (FAILED(timeResult)) {
        return timeResult;
    }
    if (startOut) {
        *startOut = start;
    }
    if (stopOut) {
        *stopOut = stop;
    }
    // Returned instead of a plain S_OK so that VFW_S_NO_STOP_TIME reaches the caller along with
    // the times.
    return timeResult;
}

STDMETHODIMP FakeSample::SetTime(REFERENCE_TIME* newStart, REFERENCE_TIME* newStop) {
    if (!newStart) {
        SetTimeResult(VFW_E_SAMPLE_TIME_NOT_SET);
    } else if (!newStop) {
        // A start alone gets a stop one unit later: 500 is answered as 500 and 501.
        SetTimeResult(VFW_S_NO_STOP_TIME, *newStart, *newStart + 1);
    } else {
        SetTimeResult(S_OK, *newStart, *newStop);
    }
    return S_OK;
}

STDMETHODIMP FakeSample::IsSyncPoint() {
    return syncPoint;
}

STDMETHODIMP FakeSample::SetSyncPoint(BOOL sync) {
    syncPoint = sync ? S_OK : S_FALSE;
    return S_OK;
}

STDMETHODIMP FakeSample::IsPreroll() {
    return preroll;
}

STDMETHODIMP FakeSample::SetPreroll(BOOL value) {
    preroll = value ? S_OK : S_FALSE;
    return S_OK;
}

STDMETHODIMP_(long) FakeSample::GetActualDataLength() {
    return actualLength;
}

STDMETHODIMP FakeSample::SetActualDataLength(long length) {
    // With 10 bytes, 0 to 10 are accepted, while -1 and 11 leave the length unchanged.
    // SetActualLength makes no such check.
    if (length < 0 || length > GetSize()) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    actualLength = length;
    return S_OK;
}

STDMETHODIMP FakeSample::GetMediaType(AM_MEDIA_TYPE** type) {
    if (!type) {
        return E_POINTER;
    }
    *type = nullptr;
    // S_FALSE with a null type tells the caller that the media type has not changed.
    return S_FALSE;
}

STDMETHODIMP FakeSample::SetMediaType(AM_MEDIA_TYPE*) {
    return E_NOTIMPL;
}

STDMETHODIMP FakeSample::IsDiscontinuity() {
    return discontinuity;
}

STDMETHODIMP FakeSample::SetDiscontinuity(BOOL value) {
    discontinuity = value ? S_OK : S_FALSE;
    return S_OK;
}

STDMETHODIMP FakeSample::GetMediaTime(LONGLONG*, LONGLONG*) {
    return VFW_E_MEDIA_TIME_NOT_SET;
}

STDMETHODIMP FakeSample::SetMediaTime(LONGLONG*, LONGLONG*) {
    return E_NOTIMPL;
}
