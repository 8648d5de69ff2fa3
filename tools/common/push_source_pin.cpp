#include "tools/common/push_source_pin.h"

#include "tools/common/one_item_enum.h"

#include <algorithm>
#include <cwchar>

namespace {

const wchar_t pinName[] = L"Output";
const LONGLONG streamDuration = 10 * 10000000LL; // 10 s, what the source claims to hold
const DWORD seekingCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                  AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                                  AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

// A null format means the current one, which can only be media time here.
bool IsMediaTime(const GUID* format) {
    return !format || *format == TIME_FORMAT_MEDIA_TIME;
}

// The base is the current position, from which an incremental stop is counted. With a stop of 100,
// a current position of 20 and a value of 5, absolute gives 5, relative 105, incremental 25, and
// no positioning leaves 100.
LONGLONG Applied(LONGLONG now, LONGLONG value, DWORD flags, LONGLONG base) {
    switch (flags & AM_SEEKING_PositioningBitsMask) {
    case AM_SEEKING_AbsolutePositioning:
        return value;
    case AM_SEEKING_RelativePositioning:
        return now + value;
    case AM_SEEKING_IncrementalPositioning:
        return base + value;
    default:
        return now;
    }
}

} // namespace

AM_MEDIA_TYPE ByteStreamType() {
    AM_MEDIA_TYPE stream{};
    stream.majortype = MEDIATYPE_Stream;
    stream.subtype = MEDIASUBTYPE_NULL;
    stream.bFixedSizeSamples = FALSE;
    stream.lSampleSize = 1;
    stream.formattype = GUID_NULL;
    return stream;
}

PushSourcePin::PushSourcePin(PushSource& filter) : filter(filter), stop(streamDuration) {
    proposed.Assign(ByteStreamType());
}

const wchar_t* PushSourcePin::Name() {
    return pinName;
}

// Copies the references under the lock, so the caller can go on using the connection without it,
// even if Disconnect clears the pin's link meanwhile.
PushSourcePin::Link PushSourcePin::Connection() const {
    std::lock_guard guard(filter.lock);
    return link;
}

void PushSourcePin::SetMediaType(const AM_MEDIA_TYPE& type) {
    std::lock_guard guard(filter.lock);
    proposed.Assign(type);
}

void PushSourcePin::SetAllocatorRequest(long buffers, long bufferSize) {
    std::lock_guard guard(filter.lock);
    request.cBuffers = buffers;
    request.cbBuffer = bufferSize;
}

HRESULT PushSourcePin::CommitAllocator() {
    std::lock_guard guard(filter.lock);
    return link.allocator ? link.allocator->Commit() : S_OK;
}

void PushSourcePin::DecommitAllocator() {
    std::lock_guard guard(filter.lock);
    if (link.allocator) {
        link.allocator->Decommit();
    }
}

std::vector<SeekingCall> PushSourcePin::SeekingCalls() const {
    std::lock_guard guard(seekingLock);
    return calls;
}

void PushSourcePin::ClearSeekingCalls() {
    std::lock_guard guard(seekingLock);
    calls.clear();
}

// Takes seekingLock itself, so the seeking methods call it before locking. They also call it
// before refusing bad arguments, so refused calls are in the list as well.
void PushSourcePin::Record(const char* method, const GUID* format, std::vector<LONGLONG> args) {
    std::lock_guard guard(seekingLock);
    calls.push_back({method, format ? *format : GUID_NULL, std::move(args)});
}

STDMETHODIMP PushSourcePin::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    // The pin has an IUnknown in each of its two interfaces; answering through IPin every time
    // gives COM the single identity pointer it requires.
    if (riid == IID_IUnknown || riid == IID_IPin) {
        *ppv = static_cast<IPin*>(this);
    } else if (riid == IID_IMediaSeeking && seekingEnabled) {
        *ppv = static_cast<IMediaSeeking*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// The filter owns the pin, so a reference to the pin must keep the whole filter alive and is
// counted there.
STDMETHODIMP_(ULONG) PushSourcePin::AddRef() {
    return filter.AddRef();
}

STDMETHODIMP_(ULONG) PushSourcePin::Release() {
    return filter.Release();
}

STDMETHODIMP PushSourcePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (!receivePin) {
        return E_POINTER;
    }
    // Held across the calls to the other pin, which may call back into this one on the same
    // thread; the recursive mutex lets such calls in.
    std::lock_guard guard(filter.lock);
    if (link.peer) {
        return VFW_E_ALREADY_CONNECTED;
    }
    if (filter.state != State_Stopped) {
        return VFW_E_NOT_STOPPED;
    }
    OwnedMediaType offered = type ? OwnedMediaType(*type) : proposed;
    HRESULT hr = receivePin->ReceiveConnection(this, offered.Ptr());
    if (FAILED(hr)) {
        return hr;
    }
    link.peer = receivePin;
    if (FAILED(receivePin->QueryInterface(IID_PPV_ARGS(&link.input)))) {
        hr = VFW_E_NO_TRANSPORT;
    } else {
        hr = NegotiateAllocator();
    }
    // The other pin already regards itself as connected, so it is told to disconnect, and the
    // partly filled link is cleared so that this side doesn't appear connected.
    if (FAILED(hr)) {
        receivePin->Disconnect();
        link = Link{};
        actual = ALLOCATOR_PROPERTIES{};
        return hr;
    }
    connected = offered;
    return S_OK;
}

HRESULT PushSourcePin::NegotiateAllocator() {
    ALLOCATOR_PROPERTIES wanted = request;
    ALLOCATOR_PROPERTIES required{};
    // A failure here is no obstacle and leaves the request as it is. Otherwise the larger figure
    // wins: a request of 4 buffers of 65536 bytes against 2 of 100000 gives 4 of 100000.
    if (SUCCEEDED(link.input->GetAllocatorRequirements(&required))) {
        wanted.cBuffers = std::max(wanted.cBuffers, required.cBuffers);
        wanted.cbBuffer = std::max(wanted.cbBuffer, required.cbBuffer);
        wanted.cbAlign = std::max(wanted.cbAlign, required.cbAlign);
        wanted.cbPrefix = std::max(wanted.cbPrefix, required.cbPrefix);
    }
    Microsoft::WRL::ComPtr<IMemAllocator> allocator;
    if (FAILED(link.input->GetAllocator(&allocator))) {
        HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_PPV_ARGS(&allocator));
        if (FAILED(hr)) {
            return hr;
        }
    }
    HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (FAILED(hr)) {
        return hr;
    }
    hr = link.input->NotifyAllocator(allocator.Get(), FALSE);
    if (FAILED(hr)) {
        return hr;
    }
    // Stored last: Deliver and StartStream take an allocator in the link as the sign of a finished
    // connection.
    link.allocator = allocator;
    return S_OK;
}

STDMETHODIMP PushSourcePin::ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) {
    return E_UNEXPECTED;
}

STDMETHODIMP PushSourcePin::Disconnect() {
    std::lock_guard guard(filter.lock);
    // Only this side is cleared; the other pin has to be disconnected by a call of its own. A
    // thread that outlived Stop's wait still has its copy of the link.
    if (filter.state != State_Stopped) {
        return VFW_E_NOT_STOPPED;
    }
    if (!link.peer) {
        return S_FALSE;
    }
    link = Link{};
    connected = OwnedMediaType{};
    actual = ALLOCATOR_PROPERTIES{};
    return S_OK;
}

STDMETHODIMP PushSourcePin::ConnectedTo(IPin** pin) {
    if (!pin) {
        return E_POINTER;
    }
    std::lock_guard guard(filter.lock);
    *pin = link.peer.Get();
    if (!*pin) {
        return VFW_E_NOT_CONNECTED;
    }
    (*pin)->AddRef();
    return S_OK;
}

STDMETHODIMP PushSourcePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (!type) {
        return E_POINTER;
    }
    std::lock_guard guard(filter.lock);
    if (!link.peer) {
        *type = AM_MEDIA_TYPE{};
        return VFW_E_NOT_CONNECTED;
    }
    return connected.CopyTo(*type);
}

STDMETHODIMP PushSourcePin::QueryPinInfo(PIN_INFO* info) {
    if (!info) {
        return E_POINTER;
    }
    info->pFilter = &filter;
    filter.AddRef();
    info->dir = PINDIR_OUTPUT;
    wcsncpy(info->achName, pinName, MAX_PIN_NAME);
    return S_OK;
}

STDMETHODIMP PushSourcePin::QueryDirection(PIN_DIRECTION* direction) {
    if (!direction) {
        return E_POINTER;
    }
    *direction = PINDIR_OUTPUT;
    return S_OK;
}

STDMETHODIMP PushSourcePin::QueryId(LPWSTR* id) {
    if (!id) {
        return E_POINTER;
    }
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof pinName));
    if (!*id) {
        return E_OUTOFMEMORY;
    }
    // sizeof counts the terminator: seven wide characters, 14 bytes on Windows. FindPin accepts
    // the same string, and the caller frees it with CoTaskMemFree.
    memcpy(*id, pinName, sizeof pinName);
    return S_OK;
}

STDMETHODIMP PushSourcePin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type) {
        return E_POINTER;
    }
    std::lock_guard guard(filter.lock);
    const AM_MEDIA_TYPE& mine = proposed.Get();
    // The format block is not compared. Connect doesn't consult this method, so a type given to it
    // may differ from the proposed one.
    return type->majortype == mine.majortype && type->subtype == mine.subtype ? S_OK : S_FALSE;
}

STDMETHODIMP PushSourcePin::EnumMediaTypes(IEnumMediaTypes** types) {
    // Runs when Next hands out the item, so it gives the type proposed at that moment, not when
    // the enumerator was created. Passing the filter as owner keeps the captured pin alive.
    auto handout = [this](AM_MEDIA_TYPE** item) {
        auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
        if (!copy) {
            return E_OUTOFMEMORY;
        }
        std::lock_guard guard(filter.lock);
        HRESULT hr = proposed.CopyTo(*copy);
        if (FAILED(hr)) {
            CoTaskMemFree(copy);
            return hr;
        }
        *item = copy;
        return S_OK;
    };
    return OneItemEnum<IEnumMediaTypes, AM_MEDIA_TYPE>::Create(IID_IEnumMediaTypes, &filter,
                                                               handout, types);
}

STDMETHODIMP PushSourcePin::QueryInternalConnections(IPin**, ULONG*) {
    return E_NOTIMPL;
}

// Stream calls travel from output to input pins, so an output pin refuses this one and the three
// below.
STDMETHODIMP PushSourcePin::EndOfStream() {
    return E_UNEXPECTED;
}

STDMETHODIMP PushSourcePin::BeginFlush() {
    return E_UNEXPECTED;
}

STDMETHODIMP PushSourcePin::EndFlush() {
    return E_UNEXPECTED;
}

STDMETHODIMP PushSourcePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {
    return E_UNEXPECTED;
}

STDMETHODIMP PushSourcePin::GetCapabilities(DWORD* capabilities) {
    Record("GetCapabilities", nullptr, {});
    if (!capabilities) {
        return E_POINTER;
    }
    *capabilities = seekingCapabilities;
    return S_OK;
}

// CanSeekAbsolute with CanPlayBackwards leaves CanSeekAbsolute and returns S_FALSE;
// CanPlayBackwards alone leaves 0 and returns E_FAIL; asking for 0 matches and returns S_OK. The
// request is recorded before the mask overwrites it.
STDMETHODIMP PushSourcePin::CheckCapabilities(DWORD* capabilities) {
    if (!capabilities) {
        Record("CheckCapabilities", nullptr, {});
        return E_POINTER;
    }
    Record("CheckCapabilities", nullptr, {static_cast<LONGLONG>(*capabilities)});
    DWORD asked = *capabilities;
    *capabilities &= seekingCapabilities;
    if (*capabilities == asked) {
        return S_OK;
    }
    return *capabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP PushSourcePin::IsFormatSupported(const GUID* format) {
    Record("IsFormatSupported", format, {});
    if (!format) {
        return E_POINTER;
    }
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP PushSourcePin::QueryPreferredFormat(GUID* format) {
    Record("QueryPreferredFormat", nullptr, {});
    if (!format) {
        return E_POINTER;
    }
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP PushSourcePin::GetTimeFormat(GUID* format) {
    Record("GetTimeFormat", nullptr, {});
    if (!format) {
        return E_POINTER;
    }
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP PushSourcePin::IsUsingTimeFormat(const GUID* format) {
    Record("IsUsingTimeFormat", format, {});
    if (!format) {
        return E_POINTER;
    }
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

// No format is stored, because media time is the only one accepted; the getters can answer with
// the constant.
STDMETHODIMP PushSourcePin::SetTimeFormat(const GUID* format) {
    Record("SetTimeFormat", format, {});
    if (!format) {
        return E_POINTER;
    }
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

STDMETHODIMP PushSourcePin::GetDuration(LONGLONG* duration) {
    Record("GetDuration", nullptr, {});
    if (!duration) {
        return E_POINTER;
    }
    *duration = streamDuration;
    return S_OK;
}

STDMETHODIMP PushSourcePin::GetStopPosition(LONGLONG* stopPosition) {
    Record("GetStopPosition", nullptr, {});
    if (!stopPosition) {
        return E_POINTER;
    }
    std::lock_guard guard(seekingLock);
    *stopPosition = stop;
    return S_OK;
}

STDMETHODIMP PushSourcePin::GetCurrentPosition(LONGLONG* currentPosition) {
    Record("GetCurrentPosition", nullptr, {});
    if (!currentPosition) {
        return E_POINTER;
    }
    std::lock_guard guard(seekingLock);
    *currentPosition = current;
    return S_OK;
}

STDMETHODIMP PushSourcePin::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                              LONGLONG source, const GUID* sourceFormat) {
    Record("ConvertTimeFormat", targetFormat, {source});
    if (!target) {
        return E_POINTER;
    }
    if (!IsMediaTime(targetFormat) || !IsMediaTime(sourceFormat)) {
        return E_INVALIDARG;
    }
    *target = source;
    return S_OK;
}

STDMETHODIMP PushSourcePin::SetPositions(LONGLONG* currentPosition, DWORD currentFlags,
                                         LONGLONG* stopPosition, DWORD stopFlags) {
    // Recorded first, since AM_SEEKING_ReturnTime may overwrite the caller's values below.
    Record("SetPositions", nullptr,
           {currentPosition ? *currentPosition : 0, static_cast<LONGLONG>(currentFlags),
            stopPosition ? *stopPosition : 0, static_cast<LONGLONG>(stopFlags)});
    std::lock_guard guard(seekingLock);
    // A null pointer leaves that position as it was, whatever its flags say.
    if (currentPosition) {
        // Updated before the stop, as an incremental stop counts from the new position. An
        // absolute 20000000 with an incremental stop of 30000000 gives 20000000 and 50000000, that
        // is 2 s and 5 s.
        current = Applied(current, *currentPosition, currentFlags, current);
        if (currentFlags & AM_SEEKING_ReturnTime) {
            *currentPosition = current;
        }
    }
    if (stopPosition) {
        stop = Applied(stop, *stopPosition, stopFlags, current);
        if (stopFlags & AM_SEEKING_ReturnTime) {
            *stopPosition = stop;
        }
    }
    return S_OK;
}

STDMETHODIMP PushSourcePin::GetPositions(LONGLONG* currentPosition, LONGLONG* stopPosition) {
    Record("GetPositions", nullptr, {});
    // One lock for both values, so the pair cannot mix two SetPositions calls.
    std::lock_guard guard(seekingLock);
    if (currentPosition) {
        *currentPosition = current;
    }
    if (stopPosition) {
        *stopPosition = stop;
    }
    return S_OK;
}

STDMETHODIMP PushSourcePin::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    Record("GetAvailable", nullptr, {});
    if (earliest) {
        *earliest = 0;
    }
    if (latest) {
        *latest = streamDuration;
    }
    return S_OK;
}

STDMETHODIMP PushSourcePin::SetRate(double newRate) {
    // A rate of 1.5 is recorded as 1500; anything finer than thousandths is cut off. A zero rate
    // is recorded too and then refused, while negative ones are accepted.
    Record("SetRate", nullptr, {static_cast<LONGLONG>(newRate * 1000)});
    if (newRate == 0) {
        return E_INVALIDARG;
    }
    std::lock_guard guard(seekingLock);
    // Kept for GetRate; the rate sent with NewSegment comes from the plan or the caller instead.
    rate = newRate;
    return S_OK;
}

STDMETHODIMP PushSourcePin::GetRate(double* currentRate) {
    Record("GetRate", nullptr, {});
    if (!currentRate) {
        return E_POINTER;
    }
    std::lock_guard guard(seekingLock);
    *currentRate = rate;
    return S_OK;
}

STDMETHODIMP PushSourcePin::GetPreroll(LONGLONG* preroll) {
    Record("GetPreroll", nullptr, {});
    if (!preroll) {
        return E_POINTER;
    }
    *preroll = 0;
    return S_OK;
}
