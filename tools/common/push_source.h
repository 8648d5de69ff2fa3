#pragma once
// A push source filter for the tests and the tools: one output pin "Output" that connects to an
// input pin, takes buffers from the allocator it negotiates as the runtime's output pins do (the
// input pin's own when it offers one, else the runtime's memory allocator) and delivers them,
// either synchronously from the test's thread or from a streaming thread of its own that plays a
// planned stream while the filter runs. Its pin answers IMediaSeeking in media time and records
// every call, so a test can see what a seeking pass-through forwarded. Plain COM, independent of
// the project's base classes.
#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct PushSample {
    std::vector<BYTE> bytes;
    bool hasStart = false, hasStop = false;
    REFERENCE_TIME start = 0, stop = 0;
    bool sync = false;
    bool discontinuity = false;
};

// Fills the next sample and returns true, or returns false at the end of the stream. It gets the
// same PushSample every time, so a generator can keep the vector's capacity, or leave bytes as
// they are to send the same payload again, and a long stream costs the source one buffer.
using PushGenerator = std::function<bool(PushSample&)>;

// What the streaming thread plays each time it starts. Each play runs its own copy of the plan, so
// a generator whose state is captured by value starts again from the beginning.
struct PushStream {
    PushGenerator next;
    bool newSegment = false; // call NewSegment(segmentStart, segmentStop, rate) first
    REFERENCE_TIME segmentStart = 0, segmentStop = 0;
    double rate = 1.0;
    bool endOfStream = true; // call EndOfStream after the last sample unless a failure stopped it
    // Start when paused instead of when run. A renderer that completes its Pause only once a
    // sample arrives (the runtime's null renderer) is run by the graph only after that.
    bool startAtPause = false;
    // Writes the payload straight into the allocator's buffer instead of copying a sample's
    // `bytes`, and returns its length (0 to `size`). A buffer still holds what it held when it
    // was last sent, so a filler can write only what differs from one sample to the next.
    std::function<long(BYTE* buffer, long size)> fill;
    // Told how long each Receive call took, in performance-counter ticks, measured around the
    // call alone.
    std::function<void(LONGLONG ticks)> receiveTicks;
    // Take the allocator's samples once and send them again and again, instead of getting a
    // buffer before each Receive and releasing it after, as real upstream filters do: with the
    // runtime's memory allocator each GetBuffer and each final Release of a sample costs a
    // kernel call. A sample that the downstream pin still holds is not sent again but given
    // back, and another one taken.
    bool reuseSamples = false;
};

// A plan that plays `samples` in order, then the end of the stream.
PushStream SampleList(std::vector<PushSample> samples);

// What one play of the streaming thread did.
struct PushStreamResults {
    std::vector<HRESULT> receive; // Receive's result for each sample, in order
    HRESULT newSegment = S_OK;    // when one was sent
    HRESULT endOfStream = S_OK;   // when it was sent
    bool endOfStreamSent = false;
    HRESULT failure = S_OK; // the failure that stopped the stream (allocator or Receive)
    bool finished = false;  // the thread has ended
};

// One recorded IMediaSeeking call on the output pin: the method's name, the time format it was
// given (GUID_NULL when none), and its integer arguments in order as the caller passed them:
// SetPositions (current, its flags, stop, its flags) with 0 for a null position,
// CheckCapabilities the capabilities asked for, ConvertTimeFormat the source time, SetRate the
// rate in thousandths.
struct SeekingCall {
    std::string method;
    GUID format = GUID_NULL;
    std::vector<LONGLONG> args;
};

class PushSourcePin;

// The type a push source offers unless told otherwise: a byte stream (MEDIATYPE_Stream,
// MEDIASUBTYPE_NULL, samples of any size).
AM_MEDIA_TYPE ByteStreamType();

class PushSource final : public IBaseFilter {
public:
    static Microsoft::WRL::ComPtr<PushSource> Create();

    IBaseFilter* Filter() { return this; }
    IPin* OutputPin();

    // Settings; take effect at the next connection. The type is offered when Connect is given
    // none; a type given to Connect (ConnectDirect's) is offered as it is.
    void SetMediaType(const AM_MEDIA_TYPE& type); // default MEDIATYPE_Stream, MEDIASUBTYPE_NULL
    void SetAllocatorRequest(long buffers, long bufferSize); // default 4 x 65536
    ALLOCATOR_PROPERTIES ActualAllocatorProperties() const;  // what SetProperties granted
    void SetSeekingEnabled(bool enabled);                    // whether the pin answers it

    // Synchronous delivery on the caller's thread. Each returns the downstream pin's result, or
    // VFW_E_NOT_CONNECTED while unconnected; Deliver returns the allocator's or the sample's
    // failure when it never reached Receive (VFW_E_BUFFER_OVERFLOW for bytes beyond the buffer).
    HRESULT Deliver(const PushSample& sample);
    HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    HRESULT DeliverEndOfStream();

    // The streaming thread: plays `stream` at every start (Run, or Pause when it says so) until
    // the generator ends, a failure occurs or the filter stops. Without a plan no thread starts.
    // Stop decommits the allocator, so a thread waiting for a buffer returns, and waits up to
    // 10 s for the thread; past that it returns VFW_E_TIMEOUT and the thread ends on its own.
    void SetStream(PushStream stream);
    void SetStream(std::vector<PushSample> samples); // SampleList(samples), started at Run
    void ClearStream();
    bool WaitForStream(DWORD ms); // true once the latest play ended (or none was started)
    PushStreamResults StreamResults() const;

    // Samples handed to Receive so far, by either form.
    size_t DeliveredCount() const { return delivered.load(); }

    std::vector<SeekingCall> SeekingCalls() const;
    void ClearSeekingCalls();

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IPersist
    STDMETHODIMP GetClassID(CLSID* clsid) override;
    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD ms, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** pins) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

private:
    friend class PushSourcePin;
    struct StreamRun;
    struct StreamStart;

    PushSource();
    ~PushSource();

    HRESULT StartStream();
    HRESULT StopStream();
    static DWORD WINAPI StreamThread(void* run);

    std::atomic<ULONG> refCount{1};
    mutable std::recursive_mutex lock; // filter state, settings and connection
    FILTER_STATE state = State_Stopped;
    std::wstring name;
    IFilterGraph* graph = nullptr; // weak, as the graph holds the filter
    Microsoft::WRL::ComPtr<IReferenceClock> clock;
    std::unique_ptr<PushSourcePin> pin;
    std::atomic<size_t> delivered{0};

    std::shared_ptr<PushStream> stream;
    std::shared_ptr<StreamRun> run; // the latest play
    bool streaming = false;         // a play was started since the last Stop
};
