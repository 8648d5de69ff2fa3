/*
 * Connects a pin to a peer pin, agrees a media type with it and later takes the connection apart.
 * On the connecting side, control runs from Connect through AgreeMediaType and TryMediaTypes to
 * AttemptConnection, which calls ReceiveConnection on the peer. Both sides record the peer and
 * type, then call CompleteConnect, a virtual step that derived pins extend. The filter's lock
 * protects the decision to connect or disconnect, while connectionLock covers just the recorded
 * peer and type.
 */
#include "baseclasses/base_pin.h"

#include "baseclasses/base_filter.h"
#include "baseclasses/enum_media_types.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include <vfwmsgs.h>

CBasePin::CBasePin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                   LPCWSTR pinName, PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr, result), filter(filter), lock(lock),
      pinName(pinName ? pinName : L""), direction(direction) {}

CBasePin::~CBasePin() {
    if (IPin* peer = connectedPin.exchange(nullptr)) {
        peer->Release();
    }
}

LONG CBasePin::GetMediaTypeVersion() {
    return typeVersion.load();
}

HRESULT CBasePin::Active() {
    return S_OK;
}

HRESULT CBasePin::Inactive() {
    return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME) {
    return S_OK;
}

void CBasePin::AfterRun() {}

HRESULT CBasePin::SetMediaType(const CMediaType* type) {
    CAutoLock guard(&connectionLock);
    return connectionType.Set(*type);
}

// Two output pins, for example, give VFW_E_INVALID_DIRECTION, and so do two input pins.
HRESULT CBasePin::CheckConnect(IPin* peer) {
    PIN_DIRECTION peerDirection;
    HRESULT hr = peer->QueryDirection(&peerDirection);
    if (FAILED(hr)) {
        return hr;
    }
    return peerDirection == direction ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() {
    return S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin*) {
    return S_OK;
}

// The base pin proposes no types. VFW_S_NO_MORE_ITEMS is a success code, so a caller must compare
// with S_OK to know that it got a type.
HRESULT CBasePin::GetMediaType(int, CMediaType*) {
    return VFW_S_NO_MORE_ITEMS;
}

// Only the stopped state is refused, so a paused filter passes as well as a running one.
HRESULT CBasePin::CheckStreaming() {
    return filter->IsStopped() ? VFW_E_WRONG_STATE : S_OK;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    if (riid == IID_IPin) {
        return GetInterface(static_cast<IPin*>(this), ppv);
    }
    if (riid == IID_IQualityControl) {
        return GetInterface(static_cast<IQualityControl*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() {
    return filter->AddRef();
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() {
    return filter->Release();
}

STDMETHODIMP CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (!receivePin) {
        return E_POINTER;
    }
    // Asked before the lock is taken, because taking the lock may itself wait.
    if (filter->MustNotWait()) {
        return VFW_E_WRONG_STATE;
    }
    {
        CAutoLock guard(lock);
        if (IsConnected() || connecting) {
            return VFW_E_ALREADY_CONNECTED;
        }
        if (!filter->IsStopped()) {
            return VFW_E_NOT_STOPPED;
        }
        connecting = true;
    }
    HRESULT hr = CheckConnect(receivePin);
    if (SUCCEEDED(hr)) {
        CMediaType partial;
        if (type) {
            partial = *type;
        }
        hr = AgreeMediaType(receivePin, partial);
    }
    // Also reached when CheckConnect itself refused the peer, so an override of BreakConnect must
    // cope with a connection that never got started.
    if (FAILED(hr)) {
        BreakConnect();
    }
    // The claim is dropped on success and failure alike; leaving it set would make the pin refuse
    // every later Connect, ReceiveConnection and Disconnect.
    CAutoLock guard(lock);
    connecting = false;
    return hr;
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType& partial) {
    if (!partial.IsPartiallySpecified()) {
        return AttemptConnection(receivePin, partial);
    }
    for (IPin* proposer : {receivePin, static_cast<IPin*>(this)}) {
        IEnumMediaTypes* types = nullptr;
        // A pin that cannot enumerate its types is passed over, leaving the other one to propose.
        if (FAILED(proposer->EnumMediaTypes(&types))) {
            continue;
        }
        HRESULT hr = TryMediaTypes(receivePin, partial, types);
        types->Release();
        if (SUCCEEDED(hr)) {
            return hr;
        }
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType& partial,
                                IEnumMediaTypes* types) {
    AM_MEDIA_TYPE* proposed = nullptr;
    ULONG fetched = 0;
    while (types->Next(1, &proposed, &fetched) == S_OK && fetched == 1) {
        // The copy lets the enumerator's task memory be freed at once, whether or not the
        // candidate fits.
        CMediaType candidate(*proposed);
        DeleteMediaType(proposed);
        if (candidate.MatchesPartial(partial) &&
            SUCCEEDED(AttemptConnection(receivePin, candidate))) {
            return S_OK;
        }
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

// Peer and type are recorded before the peer is called, so ConnectedTo and ConnectionMediaType
// already answer during ReceiveConnection and CompleteConnect. On failure both are cleared again,
// which lets TryMediaTypes go on to its next candidate.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType& type) {
    if (CheckMediaType(&type) != S_OK) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    SetPeer(receivePin);
    HRESULT hr = SetMediaType(&type);
    if (SUCCEEDED(hr)) {
        hr = receivePin->ReceiveConnection(this, &type);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receivePin);
            if (SUCCEEDED(hr)) {
                return S_OK;
            }
            // The peer has already accepted by now, so it must be told to drop its half of the
            // connection.
            receivePin->Disconnect();
        }
    }
    ClearConnection();
    return hr;
}

// Expects no peer to be recorded, since an earlier one would be overwritten without being
// released. The reference is taken first, so ConnectedTo never sees a pointer this pin does not
// hold.
void CBasePin::SetPeer(IPin* peer) {
    peer->AddRef();
    CAutoLock guard(&connectionLock);
    connectedPin = peer;
}

void CBasePin::ClearConnection() {
    IPin* peer = nullptr;
    {
        CAutoLock guard(&connectionLock);
        peer = connectedPin.exchange(nullptr);
        connectionType.Reset();
    }
    // Released outside connectionLock, because the call enters another component. The exchange
    // left null behind, so a second call releases nothing.
    if (peer) {
        peer->Release();
    }
}

STDMETHODIMP CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (!connector || !type) {
        return E_POINTER;
    }
    if (filter->MustNotWait()) {
        return VFW_E_WRONG_STATE;
    }
    // Held to the end of the method, calls to the connector included, unlike in Connect.
    CAutoLock guard(lock);
    if (IsConnected() || connecting) {
        return VFW_E_ALREADY_CONNECTED;
    }
    if (!filter->IsStopped()) {
        return VFW_E_NOT_STOPPED;
    }
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType offered(*type);
    // Anything but S_OK is a refusal, including success codes such as S_FALSE.
    if (CheckMediaType(&offered) != S_OK) {
        BreakConnect();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    SetPeer(connector);
    hr = SetMediaType(&offered);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(connector);
    }
    if (FAILED(hr)) {
        // Here BreakConnect runs after the peer is gone, while in Disconnect it runs with the peer
        // still recorded. Overrides have to work in both cases.
        ClearConnection();
        BreakConnect();
        return hr;
    }
    return S_OK;
}

STDMETHODIMP CBasePin::Disconnect() {
    if (filter->MustNotWait()) {
        return VFW_E_WRONG_STATE;
    }
    CAutoLock guard(lock);
    if (!filter->IsStopped()) {
        return VFW_E_NOT_STOPPED;
    }
    // Must come before the IsConnected test: during Connect the peer is already recorded, so the
    // pin looks connected before the connection is finished.
    if (connecting) {
        return VFW_E_WRONG_STATE;
    }
    if (!IsConnected()) {
        return S_FALSE;
    }
    HRESULT hr = BreakConnect();
    // A failing BreakConnect leaves peer and type in place, so the pin stays connected.
    if (FAILED(hr)) {
        return hr;
    }
    ClearConnection();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pin) {
    if (!pin) {
        return E_POINTER;
    }
    CAutoLock guard(&connectionLock);
    IPin* peer = connectedPin;
    *pin = peer;
    if (!peer) {
        return VFW_E_NOT_CONNECTED;
    }
    // Done under connectionLock, so ClearConnection cannot release the peer between the read and
    // this call.
    peer->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (!type) {
        return E_POINTER;
    }
    CAutoLock guard(&connectionLock);
    if (!IsConnected()) {
        *type = AM_MEDIA_TYPE();
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, &connectionType);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info) {
        return E_POINTER;
    }
    info->pFilter = filter;
    // The caller receives this reference and must release pFilter.
    filter->AddRef();
    info->dir = direction;
    // Longer names are cut to leave room for the terminator, which copy does not write.
    size_t length = pinName.copy(info->achName, MAX_PIN_NAME - 1);
    info->achName[length] = L'\0';
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* result) {
    if (!result) {
        return E_POINTER;
    }
    *result = direction;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* id) {
    if (!id) {
        return E_POINTER;
    }
    // Counts the terminator: a two-letter name takes (2 + 1) * 2 = 6 bytes. The caller frees them
    // with CoTaskMemFree.
    size_t bytes = (pinName.size() + 1) * sizeof(WCHAR);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(*id, pinName.c_str(), bytes);
    return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type) {
        return E_POINTER;
    }
    CMediaType offered(*type);
    // Failure codes from CheckMediaType are also reported as S_FALSE.
    return CheckMediaType(&offered) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (!types) {
        return E_POINTER;
    }
    auto* enumerator = new (std::nothrow) CEnumMediaTypes(this, nullptr);
    if (!enumerator) {
        *types = nullptr;
        return E_OUTOFMEMORY;
    }
    return GetInterface(static_cast<IEnumMediaTypes*>(enumerator), reinterpret_cast<void**>(types));
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) {
    return E_NOTIMPL;
}

// Stream calls travel downstream into input pins, so an output pin answers E_UNEXPECTED here and
// in both flush methods.
STDMETHODIMP CBasePin::EndOfStream() {
    return direction == PINDIR_INPUT ? S_OK : E_UNEXPECTED;
}

STDMETHODIMP CBasePin::BeginFlush() {
    return direction == PINDIR_INPUT ? S_OK : E_UNEXPECTED;
}

STDMETHODIMP CBasePin::EndFlush() {
    return direction == PINDIR_INPUT ? S_OK : E_UNEXPECTED;
}

// The values stay until the next call; disconnecting does not reset them.
STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    segmentStart = start;
    segmentStop = stop;
    segmentRate = rate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) {
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::SetSink(IQualityControl* sink) {
    if (filter->MustNotWait()) {
        return VFW_E_WRONG_STATE;
    }
    CAutoLock guard(lock);
    qualitySink = sink;
    return S_OK;
}
