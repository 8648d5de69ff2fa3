/*
 * Holds one connection to a downstream pin and hands it to the streaming code as a Link, while
 * also answering seeking calls on the same object. The two halves share no lock: the connection
 * fields belong to the filter's lock, the positions and the call record to seekingLock. Tests or
 * callers can read the record back with SeekingCalls and empty it with ClearSeekingCalls.
 */
#pragma once
// The push source's output pin: connection and allocator negotiation, and an IMediaSeeking in
// media time that records each call. Its reference count is its filter's.
#include "tools/common/owned_media_type.h"
#include "tools/common/push_source.h"

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <atomic>
#include <mutex>
#include <vector>

// Both bases bring their own IUnknown, so a plain conversion to IUnknown* is ambiguous. It has to
// go through one base, and the same one each time, because COM compares object identity by that
// pointer.
class PushSourcePin final : public IPin, public IMediaSeeking {
public:
    explicit PushSourcePin(PushSource& filter);

    static const wchar_t* Name();

    // The connection as the filter's streaming needs it; all null while unconnected.
    struct Link {
        Microsoft::WRL::ComPtr<IPin> peer;
        Microsoft::WRL::ComPtr<IMemInputPin> input;
        Microsoft::WRL::ComPtr<IMemAllocator> allocator;
    };
    // Returns a copy whose ComPtrs hold references of their own, so the caller can go on using the
    // peer and the allocator even if the pin's own link changes meanwhile.
    Link Connection() const;

    void SetMediaType(const AM_MEDIA_TYPE& type);
    void SetAllocatorRequest(long buffers, long bufferSize);
    ALLOCATOR_PROPERTIES ActualAllocatorProperties() const { return actual; }
    void SetSeekingEnabled(bool enabled) { seekingEnabled = enabled; }
    // An IMemAllocator hands out buffers only while it is committed, and decommitting makes a
    // waiting GetBuffer return with an error. Streaming therefore has to start after the commit.
    HRESULT CommitAllocator();
    void DecommitAllocator();

    std::vector<SeekingCall> SeekingCalls() const;
    void ClearSeekingCalls();

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    // Because the count is shared, a reference held on the pin keeps the whole filter alive.
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IPin
    STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD* capabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* capabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* format) override;
    STDMETHODIMP QueryPreferredFormat(GUID* format) override;
    STDMETHODIMP GetTimeFormat(GUID* format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
    STDMETHODIMP SetTimeFormat(const GUID* format) override;
    STDMETHODIMP GetDuration(LONGLONG* duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                   const GUID* sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                              DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double* rate) override;
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

private:
    HRESULT NegotiateAllocator();
    // The arguments come as a vector so that methods with different numbers of values fit one
    // signature.
    void Record(const char* method, const GUID* format, std::vector<LONGLONG> args);

    // A plain reference that adds no count: the filter must outlive the pin.
    PushSource& filter;
    // Connection state; guarded by the filter's lock.
    OwnedMediaType proposed;
    OwnedMediaType connected;
    Link link;
    // Four buffers of 65536 bytes, 262144 in all, with alignment 1 and no prefix, unless
    // SetAllocatorRequest asks for something else.
    ALLOCATOR_PROPERTIES request{4, 65536, 1, 0};
    // Kept apart from `request` because an allocator may grant other numbers than it was asked
    // for; all zero at first.
    ALLOCATOR_PROPERTIES actual{};

    // Atomic because SetSeekingEnabled stores it without taking a lock.
    std::atomic<bool> seekingEnabled{true};
    mutable std::mutex seekingLock; // guards the positions and the record
    LONGLONG current = 0;
    // Has no default here, unlike `current` and `rate`, so its first value has to come from the
    // constructor.
    LONGLONG stop;
    double rate = 1.0;
    std::vector<SeekingCall> calls;
};
