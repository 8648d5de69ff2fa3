/*
 * Sends media samples downstream through one output pin, either on the caller's thread or on a
 * streaming thread that plays a plan. Both routes work on a copy of the pin's connection and end
 * in DeliverSample, which gets a buffer, fills it and calls Receive. Pause has to commit the
 * allocator before the thread starts; Stop flags the play, decommits and waits for the thread.
 * Filter and thread share a StreamRun with the plan's copy, the stop flag, the results and the
 * event that marks the end.
 */
#include "tools/common/push_source.h"

#include "tools/common/one_item_enum.h"
#include "tools/common/push_source_pin.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace {

// {9EC7B932-911E-41C9-B45A-B0945A459AED}
const CLSID pushSourceClassId = {
    0x9ec7b932, 0x911e, 0x41c9, {0xb4, 0x5a, 0xb0, 0x94, 0x5a, 0x45, 0x9a, 0xed}};

// How long Stop waits for the streaming thread once its allocator is decommitted; a downstream
// Receive that takes longer leaves the thread to end on its own.
const DWORD streamJoinMs = 10000;

// The payload's length once it is in `data`: copied from the sample, or written by the plan's
// filler; -1 when it does not fit the buffer.
long FillBuffer(const PushStream* plan, const PushSample& sample, BYTE* data, long size) {
    // A filler takes precedence and the sample's bytes are then ignored. With a size of 100, a
    // returned 100 is accepted, while 101 or -5 becomes -1.
    if (plan && plan->fill) {
        const long length = plan->fill(data, size);
        return length >= 0 && length <= size ? length : -1;
    }
    if (sample.bytes.size() > static_cast<size_t>(size)) {
        return -1;
    }
    if (!sample.bytes.empty()) {
        memcpy(data, sample.bytes.data(), sample.bytes.size());
    }
    return static_cast<long>(sample.bytes.size());
}

HRESULT TimedReceive(const PushStream* plan, IMemInputPin* input, IMediaSample* buffer) {
    if (!plan || !plan->receiveTicks) {
        return input->Receive(buffer);
    }
    LARGE_INTEGER before, after;
    QueryPerformanceCounter(&before);
    const HRESULT hr = input->Receive(buffer);
    QueryPerformanceCounter(&after);
    plan->receiveTicks(after.QuadPart - before.QuadPart);
    return hr;
}

// The allocator's samples that a play keeps and sends in turn when its plan reuses them.
class SampleCycle {
public:
    // Walks the slots as a ring: with four buffers the calls use slots 0, 1, 2, 3 and then 0
    // again. The first round fills each slot through GetBuffer; later rounds send the kept sample
    // again if nobody else holds it.
    HRESULT Next(IMemAllocator* allocator, Microsoft::WRL::ComPtr<IMediaSample>& sample) {
        if (held.empty()) {
            ALLOCATOR_PROPERTIES properties{};
            HRESULT hr = allocator->GetProperties(&properties);
            if (FAILED(hr)) {
                return hr;
            }
            // At least one slot is needed, since the index below is taken modulo the size.
            held.resize(static_cast<size_t>(std::max(properties.cBuffers, 1L)));
        }
        Microsoft::WRL::ComPtr<IMediaSample>& slot = held[next];
        next = (next + 1) % held.size();
        if (slot) {
            // The count that Release returns says whether anyone but this cycle holds it.
            slot->AddRef();
            // A sample held only here goes from 1 to 2 and back to 1, so it is reused; with a
            // reference kept downstream Release returns at least 2. The caller must have dropped
            // its own pointer by then, as DeliverSample does on return.
            if (slot->Release() > 1) {
                slot.Reset();
            }
        }
        if (!slot) {
            HRESULT hr = allocator->GetBuffer(&slot, nullptr, nullptr, 0);
            if (FAILED(hr)) {
                return hr;
            }
        }
        sample = slot;
        return S_OK;
    }

    // Gives every kept sample back to the allocator.
    void Release() { held.clear(); }

private:
    std::vector<Microsoft::WRL::ComPtr<IMediaSample>> held;
    size_t next = 0;
};

// One sample through the connection, with the hooks of `plan` and its kept samples when they are
// given. `received` tells whether Receive was reached.
HRESULT DeliverSample(const PushSourcePin::Link& link, const PushSample& sample, bool& received,
                      const PushStream* plan = nullptr, SampleCycle* cycle = nullptr) {
    received = false;
    Microsoft::WRL::ComPtr<IMediaSample> buffer;
    HRESULT hr = cycle ? cycle->Next(link.allocator.Get(), buffer)
                       : link.allocator->GetBuffer(&buffer, nullptr, nullptr, 0);
    if (FAILED(hr)) {
        return hr;
    }
    BYTE* data = nullptr;
    hr = buffer->GetPointer(&data);
    if (FAILED(hr)) {
        return hr;
    }
    const long length = FillBuffer(plan, sample, data, buffer->GetSize());
    if (length < 0) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    hr = buffer->SetActualDataLength(length);
    if (FAILED(hr)) {
        return hr;
    }
    // SetTime takes pointers to non-const values, hence the copies. Times and flags are written on
    // every send, because a reused sample still carries its previous ones.
    REFERENCE_TIME start = sample.start, stop = sample.stop;
    buffer->SetTime(sample.hasStart ? &start : nullptr, sample.hasStop ? &stop : nullptr);
    buffer->SetSyncPoint(sample.sync);
    buffer->SetDiscontinuity(sample.discontinuity);
    // Set before the call, so a sample that Receive rejects still counts as delivered.
    received = true;
    return TimedReceive(plan, link.input.Get(), buffer.Get());
}

} // namespace

PushStream SampleList(std::vector<PushSample> samples) {
    auto list = std::make_shared<const std::vector<PushSample>>(std::move(samples));
    PushStream plan;
    // Copies of the plan share the list, but the index is copied with the lambda. Each play
    // advances its own copy, so the stored plan's index stays 0 and the next play starts at the
    // first sample.
    plan.next = [list, index = size_t{0}](PushSample& sample) mutable {
        if (index == list->size()) {
            return false;
        }
        sample = (*list)[index++];
        return true;
    };
    return plan;
}

// One play, shared by the filter and its thread. Whichever lets go last closes the event, so a
// later play can replace this one while its thread is still running.
struct PushSource::StreamRun {
    StreamRun(PushStream stream, PushSourcePin::Link link)
        : stream(std::move(stream)), link(std::move(link)),
          done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~StreamRun() { CloseHandle(done); }
    StreamRun(const StreamRun&) = delete;
    StreamRun& operator=(const StreamRun&) = delete;

    PushStream stream;
    const PushSourcePin::Link link;
    const HANDLE done; // manual reset: the thread has ended
    std::atomic<bool> stopping{false};
    std::mutex lock; // guards results
    PushStreamResults results;
};

// What the streaming thread owns: its play, and a reference that keeps the filter alive.
struct PushSource::StreamStart {
    std::shared_ptr<StreamRun> run;
    Microsoft::WRL::ComPtr<PushSource> filter;
};

PushSource::PushSource() : pin(std::make_unique<PushSourcePin>(*this)) {}

PushSource::~PushSource() = default;

Microsoft::WRL::ComPtr<PushSource> PushSource::Create() {
    Microsoft::WRL::ComPtr<PushSource> source;
    // Takes over the reference the object is created with (mingw-w64's Attach would add one).
    *source.ReleaseAndGetAddressOf() = new PushSource();
    return source;
}

IPin* PushSource::OutputPin() {
    return pin.get();
}

void PushSource::SetMediaType(const AM_MEDIA_TYPE& type) {
    pin->SetMediaType(type);
}

void PushSource::SetAllocatorRequest(long buffers, long bufferSize) {
    pin->SetAllocatorRequest(buffers, bufferSize);
}

ALLOCATOR_PROPERTIES PushSource::ActualAllocatorProperties() const {
    std::lock_guard guard(lock);
    return pin->ActualAllocatorProperties();
}

void PushSource::SetSeekingEnabled(bool enabled) {
    pin->SetSeekingEnabled(enabled);
}

// The allocator is the last part of the link to be set, so it tells whether the connection is
// complete. The filter lock is not held during the delivery, so a Receive that blocks doesn't hold
// up Stop.
HRESULT PushSource::Deliver(const PushSample& sample) {
    PushSourcePin::Link link = pin->Connection();
    if (!link.allocator) {
        return VFW_E_NOT_CONNECTED;
    }
    bool received = false;
    HRESULT hr = DeliverSample(link, sample, received);
    if (received) {
        ++delivered;
    }
    return hr;
}

HRESULT PushSource::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    PushSourcePin::Link link = pin->Connection();
    return link.peer ? link.peer->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

HRESULT PushSource::DeliverEndOfStream() {
    PushSourcePin::Link link = pin->Connection();
    return link.peer ? link.peer->EndOfStream() : VFW_E_NOT_CONNECTED;
}

// Leaves a play in progress alone, as that has its own copy; the new plan is used at the next
// start.
void PushSource::SetStream(PushStream plan) {
    std::lock_guard guard(lock);
    stream = std::make_shared<PushStream>(std::move(plan));
}

void PushSource::SetStream(std::vector<PushSample> samples) {
    SetStream(SampleList(std::move(samples)));
}

void PushSource::ClearStream() {
    std::lock_guard guard(lock);
    stream.reset();
}

bool PushSource::WaitForStream(DWORD ms) {
    std::shared_ptr<StreamRun> latest;
    {
        std::lock_guard guard(lock);
        latest = run;
    }
    // The wait happens outside the lock, which Stop and the other state calls need. The local
    // pointer keeps the event open even if a new play replaces this one.
    return !latest || WaitForSingleObject(latest->done, ms) == WAIT_OBJECT_0;
}

PushStreamResults PushSource::StreamResults() const {
    std::shared_ptr<StreamRun> latest;
    {
        std::lock_guard guard(lock);
        latest = run;
    }
    if (!latest) {
        return {};
    }
    std::lock_guard guard(latest->lock);
    return latest->results;
}

std::vector<SeekingCall> PushSource::SeekingCalls() const {
    return pin->SeekingCalls();
}

void PushSource::ClearSeekingCalls() {
    pin->ClearSeekingCalls();
}

HRESULT PushSource::StartStream() {
    // Expects the filter lock to be held. The flag stays set after the thread has ended by itself,
    // so a Run after Pause, or a second Run, does not play the stream again until Stop clears it.
    if (!stream || streaming) {
        return S_OK;
    }
    PushSourcePin::Link link = pin->Connection();
    if (!link.allocator) {
        return S_OK;
    }
    auto play = std::make_shared<StreamRun>(*stream, std::move(link));
    // The thread takes ownership of this block and its reference to the filter; it is freed here
    // only when CreateThread fails.
    auto* start = new StreamStart{play, this};
    HANDLE thread = CreateThread(nullptr, 0, StreamThread, start, 0, nullptr);
    if (!thread) {
        delete start;
        return HRESULT_FROM_WIN32(GetLastError());
    }
    CloseHandle(thread);
    run = play;
    streaming = true;
    return S_OK;
}

HRESULT PushSource::StopStream() {
    if (!streaming) {
        return S_OK;
    }
    streaming = false;
    // Set before the decommit and the wait: a thread busy in Receive sees the flag before asking
    // for another sample, and it also holds back the end of stream.
    run->stopping = true;
    // A thread waiting in GetBuffer returns once the allocator is decommitted.
    pin->DecommitAllocator();
    // Stop holds the filter lock through this wait. StreamThread itself takes only the play's
    // lock, so it can finish; a plan's callbacks must likewise avoid methods that need the filter
    // lock.
    return WaitForSingleObject(run->done, streamJoinMs) == WAIT_OBJECT_0 ? S_OK : VFW_E_TIMEOUT;
}

DWORD WINAPI PushSource::StreamThread(void* param) {
    std::unique_ptr<StreamStart> start(static_cast<StreamStart*>(param));
    PushSource* self = start->filter.Get();
    StreamRun& play = *start->run;
    const PushStream& plan = play.stream;
    const PushSourcePin::Link& link = play.link;

    // The play's lock is taken only after the downstream call has returned, so StreamResults need
    // not wait for it. A failure here is recorded but does not stop the samples.
    if (plan.newSegment) {
        HRESULT hr = link.peer->NewSegment(plan.segmentStart, plan.segmentStop, plan.rate);
        std::lock_guard guard(play.lock);
        play.results.newSegment = hr;
    }
    HRESULT failure = S_OK;
    PushSample sample;
    SampleCycle cycle;
    // A plan without a generator sends no samples and goes straight on to the end of stream.
    while (!play.stopping && plan.next && plan.next(sample)) {
        bool received = false;
        HRESULT hr =
            DeliverSample(link, sample, received, &plan, plan.reuseSamples ? &cycle : nullptr);
        // An allocator or buffer failure never reaches Receive and shows up only in the play's
        // failure, while a failed Receive is recorded in both places.
        if (received) {
            ++self->delivered;
            std::lock_guard guard(play.lock);
            play.results.receive.push_back(hr);
        }
        if (FAILED(hr)) {
            failure = hr;
            break;
        }
    }
    // Before the play counts as ended, so that a Stop that waits for it finds every buffer back.
    cycle.Release();
    if (SUCCEEDED(failure) && !play.stopping && plan.endOfStream) {
        HRESULT hr = link.peer->EndOfStream();
        std::lock_guard guard(play.lock);
        play.results.endOfStream = hr;
        play.results.endOfStreamSent = true;
    }
    {
        // Written before the event is set, so whoever WaitForStream wakes finds complete results.
        std::lock_guard guard(play.lock);
        play.results.failure = failure;
        play.results.finished = true;
    }
    SetEvent(play.done);
    return 0;
}

STDMETHODIMP PushSource::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter ||
        riid == IID_IBaseFilter) {
        *ppv = static_cast<IBaseFilter*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) PushSource::AddRef() {
    return ++refCount;
}

STDMETHODIMP_(ULONG) PushSource::Release() {
    ULONG count = --refCount;
    if (count == 0) {
        delete this;
    }
    return count;
}

STDMETHODIMP PushSource::GetClassID(CLSID* clsid) {
    if (!clsid) {
        return E_POINTER;
    }
    *clsid = pushSourceClassId;
    return S_OK;
}

STDMETHODIMP PushSource::Stop() {
    std::lock_guard guard(lock);
    HRESULT hr = StopStream();
    // StopStream decommits only when a play was started; this covers a filter used through Deliver
    // alone.
    pin->DecommitAllocator();
    state = State_Stopped;
    return hr;
}

STDMETHODIMP PushSource::Pause() {
    std::lock_guard guard(lock);
    // Only leaving Stopped needs a commit. Coming from Running, the allocator is still committed
    // and an active play goes on.
    if (state == State_Stopped) {
        HRESULT hr = pin->CommitAllocator();
        if (FAILED(hr)) {
            return hr;
        }
    }
    state = State_Paused;
    return stream && stream->startAtPause ? StartStream() : S_OK;
}

STDMETHODIMP PushSource::Run(REFERENCE_TIME) {
    std::lock_guard guard(lock);
    if (state == State_Stopped) {
        // Going through Pause commits the allocator first; it locks again, which the recursive
        // mutex allows. If Pause already started the play, StartStream below does nothing.
        HRESULT hr = Pause();
        if (FAILED(hr)) {
            return hr;
        }
    }
    state = State_Running;
    return StartStream();
}

STDMETHODIMP PushSource::GetState(DWORD, FILTER_STATE* current) {
    if (!current) {
        return E_POINTER;
    }
    std::lock_guard guard(lock);
    *current = state;
    return S_OK;
}

STDMETHODIMP PushSource::SetSyncSource(IReferenceClock* newClock) {
    std::lock_guard guard(lock);
    // The clock is only stored and handed back; the streaming thread doesn't pace samples by it.
    clock = newClock;
    return S_OK;
}

STDMETHODIMP PushSource::GetSyncSource(IReferenceClock** current) {
    if (!current) {
        return E_POINTER;
    }
    std::lock_guard guard(lock);
    *current = clock.Get();
    if (*current) {
        (*current)->AddRef();
    }
    return S_OK;
}

STDMETHODIMP PushSource::EnumPins(IEnumPins** pins) {
    auto handout = [this](IPin** item) {
        *item = pin.get();
        (*item)->AddRef();
        return S_OK;
    };
    // The enumerator holds a reference to the filter, which keeps the captured this valid.
    return OneItemEnum<IEnumPins, IPin>::Create(IID_IEnumPins, this, handout, pins);
}

STDMETHODIMP PushSource::FindPin(LPCWSTR id, IPin** found) {
    if (!id || !found) {
        return E_POINTER;
    }
    if (wcscmp(id, PushSourcePin::Name()) != 0) {
        *found = nullptr;
        return VFW_E_NOT_FOUND;
    }
    *found = pin.get();
    (*found)->AddRef();
    return S_OK;
}

STDMETHODIMP PushSource::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) {
        return E_POINTER;
    }
    std::lock_guard guard(lock);
    // wcsncpy adds no terminator when the name fills the space, so the last element is set
    // separately and longer names are cut.
    wcsncpy(info->achName, name.c_str(), MAX_FILTER_NAME - 1);
    info->achName[MAX_FILTER_NAME - 1] = L'\0';
    info->pGraph = graph;
    if (graph) {
        graph->AddRef();
    }
    return S_OK;
}

STDMETHODIMP PushSource::JoinFilterGraph(IFilterGraph* newGraph, LPCWSTR newName) {
    std::lock_guard guard(lock);
    graph = newGraph;
    name = newName ? newName : L"";
    return S_OK;
}

STDMETHODIMP PushSource::QueryVendorInfo(LPWSTR*) {
    return E_NOTIMPL;
}
