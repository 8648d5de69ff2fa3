#pragma once
// A media sample over a byte buffer whose answers a test sets, for the few cases no sample of the
// runtime's allocator can produce: a failing GetPointer, a failing GetTime. Plain COM.
#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <atomic>
#include <vector>

class FakeSample final : public IMediaSample {
public:
    // A sample holding `bytes`, with the actual length equal to their count and no times.
    static Microsoft::WRL::ComPtr<FakeSample> Create(std::vector<BYTE> bytes);

    void SetPointerResult(HRESULT result) { pointerResult = result; } // a failure hands out null
    void SetNullBuffer() { nullBuffer = true; }                       // null even with a success
    // GetTime's answer: a failure leaves the caller's variables untouched, a success writes the
    // times (S_OK, or VFW_S_NO_STOP_TIME as the runtime's samples give for a start alone).
    void SetTimeResult(HRESULT result, REFERENCE_TIME start = 0, REFERENCE_TIME stop = 0);
    void SetSyncPointAnswer(HRESULT answer) { syncPoint = answer; }
    void SetActualLength(long length) { actualLength = length; }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IMediaSample
    STDMETHODIMP GetPointer(BYTE** buffer) override;
    STDMETHODIMP_(long) GetSize() override;
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL sync) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL preroll) override;
    STDMETHODIMP_(long) GetActualDataLength() override;
    STDMETHODIMP SetActualDataLength(long length) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL discontinuity) override;
    STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* end) override;
    STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* end) override;

private:
    explicit FakeSample(std::vector<BYTE> bytes);
    ~FakeSample() = default;

    std::atomic<ULONG> refCount{1};
    std::vector<BYTE> bytes;
    long actualLength;
    HRESULT pointerResult = S_OK;
    bool nullBuffer = false;
    HRESULT timeResult = VFW_E_SAMPLE_TIME_NOT_SET;
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT syncPoint = S_FALSE;
    HRESULT preroll = S_FALSE;
    HRESULT discontinuity = S_FALSE;
};
