/*
 * Answers seeking and position requests on a filter by passing them to the pin that its own pin is
 * connected to. Each IMediaSeeking method goes through Seeking and each IMediaPosition method
 * through Position; both use Forward, which gets the interface from Upstream, makes the call and
 * releases it. No position, rate or format is kept here, so the answers are those of the upstream
 * side. The four IDispatch methods are the exception and are answered on the spot.
 */
#include "baseclasses/pos_passthru.h"

// On success the result is not written, so a failure recorded there earlier survives.
CPosPassThru::CPosPassThru(LPCTSTR name, LPUNKNOWN owner, HRESULT* result, IPin* pin)
    : CUnknown(name, owner), pin(pin) {
    if (!pin && result) {
        *result = E_POINTER;
    }
}

STDMETHODIMP CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    if (riid == IID_IMediaSeeking) {
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    }
    // IMediaPosition derives from IDispatch, so one pointer serves both requests.
    if (riid == IID_IMediaPosition || riid == IID_IDispatch) {
        return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// The peer is looked up anew for each call, so a reconnected pin is followed and no reference is
// held between calls. The error tells the cases apart: VFW_E_NOT_CONNECTED without a peer,
// E_NOTIMPL when the peer does not offer the interface, whatever code it gave itself.
HRESULT CPosPassThru::Upstream(REFIID iid, void** peerInterface) const {
    IPin* peer = nullptr;
    if (FAILED(pin->ConnectedTo(&peer)) || !peer) {
        return VFW_E_NOT_CONNECTED;
    }
    HRESULT hr = peer->QueryInterface(iid, peerInterface);
    // The interface obtained carries its own reference, so the one ConnectedTo gave can go at
    // once.
    peer->Release();
    return SUCCEEDED(hr) ? S_OK : E_NOTIMPL;
}

// When no interface is found, the call is not made and the caller's output arguments stay
// unwritten. Otherwise the upstream result is returned as it is, so success codes such as S_FALSE
// get through. The reference is held until the call has returned.
template <class Interface, class Call> HRESULT CPosPassThru::Forward(REFIID iid, Call call) const {
    Interface* upstream = nullptr;
    HRESULT hr = Upstream(iid, reinterpret_cast<void**>(&upstream));
    if (FAILED(hr)) {
        return hr;
    }
    hr = call(upstream);
    upstream->Release();
    return hr;
}

// Interface and IID must name the same type, since the pointer is fetched through void**. Fixing
// the pair here and in Position keeps the methods below from mixing them.
template <class Call> HRESULT CPosPassThru::Seeking(Call call) const {
    return Forward<IMediaSeeking>(IID_IMediaSeeking, call);
}

template <class Call> HRESULT CPosPassThru::Position(Call call) const {
    return Forward<IMediaPosition>(IID_IMediaPosition, call);
}

// The lambdas copy the arguments, and Forward runs them before it returns. Pointers are passed on
// unchecked, so a null is for the upstream side to judge.
STDMETHODIMP CPosPassThru::GetCapabilities(DWORD* capabilities) {
    return Seeking([=](IMediaSeeking* s) { return s->GetCapabilities(capabilities); });
}

STDMETHODIMP CPosPassThru::CheckCapabilities(DWORD* capabilities) {
    return Seeking([=](IMediaSeeking* s) { return s->CheckCapabilities(capabilities); });
}

STDMETHODIMP CPosPassThru::IsFormatSupported(const GUID* format) {
    return Seeking([=](IMediaSeeking* s) { return s->IsFormatSupported(format); });
}

STDMETHODIMP CPosPassThru::QueryPreferredFormat(GUID* format) {
    return Seeking([=](IMediaSeeking* s) { return s->QueryPreferredFormat(format); });
}

STDMETHODIMP CPosPassThru::GetTimeFormat(GUID* format) {
    return Seeking([=](IMediaSeeking* s) { return s->GetTimeFormat(format); });
}

STDMETHODIMP CPosPassThru::IsUsingTimeFormat(const GUID* format) {
    return Seeking([=](IMediaSeeking* s) { return s->IsUsingTimeFormat(format); });
}

STDMETHODIMP CPosPassThru::SetTimeFormat(const GUID* format) {
    return Seeking([=](IMediaSeeking* s) { return s->SetTimeFormat(format); });
}

STDMETHODIMP CPosPassThru::GetDuration(LONGLONG* duration) {
    return Seeking([=](IMediaSeeking* s) { return s->GetDuration(duration); });
}

STDMETHODIMP CPosPassThru::GetStopPosition(LONGLONG* stop) {
    return Seeking([=](IMediaSeeking* s) { return s->GetStopPosition(stop); });
}

STDMETHODIMP CPosPassThru::GetCurrentPosition(LONGLONG* current) {
    return Seeking([=](IMediaSeeking* s) { return s->GetCurrentPosition(current); });
}

// Even a pure conversion is left to the upstream side, so it fails while the pin is not connected.
STDMETHODIMP CPosPassThru::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                             LONGLONG source, const GUID* sourceFormat) {
    return Seeking([=](IMediaSeeking* s) {
        return s->ConvertTimeFormat(target, targetFormat, source, sourceFormat);
    });
}

// Both positions go up in one call with their flags, and since the caller's own pointers are
// passed, whatever upstream writes back reaches the caller directly.
STDMETHODIMP CPosPassThru::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                        DWORD stopFlags) {
    return Seeking(
        [=](IMediaSeeking* s) { return s->SetPositions(current, currentFlags, stop, stopFlags); });
}

STDMETHODIMP CPosPassThru::GetPositions(LONGLONG* current, LONGLONG* stop) {
    return Seeking([=](IMediaSeeking* s) { return s->GetPositions(current, stop); });
}

STDMETHODIMP CPosPassThru::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    return Seeking([=](IMediaSeeking* s) { return s->GetAvailable(earliest, latest); });
}

STDMETHODIMP CPosPassThru::SetRate(double rate) {
    return Seeking([=](IMediaSeeking* s) { return s->SetRate(rate); });
}

STDMETHODIMP CPosPassThru::GetRate(double* rate) {
    return Seeking([=](IMediaSeeking* s) { return s->GetRate(rate); });
}

STDMETHODIMP CPosPassThru::GetPreroll(LONGLONG* preroll) {
    return Seeking([=](IMediaSeeking* s) { return s->GetPreroll(preroll); });
}

// A count of 0 tells callers that there is no type information, in line with the E_NOTIMPL of the
// next three methods.
STDMETHODIMP CPosPassThru::GetTypeInfoCount(UINT* count) {
    if (!count) {
        return E_POINTER;
    }
    *count = 0;
    return S_OK;
}

STDMETHODIMP CPosPassThru::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    // The pointer is cleared although the call fails, so that a caller does not release a stray
    // value.
    if (info) {
        *info = nullptr;
    }
    return E_NOTIMPL;
}

STDMETHODIMP CPosPassThru::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}

// Late-bound callers, such as scripts, cannot use the position methods by name; they have to be
// called through the interface itself.
STDMETHODIMP CPosPassThru::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                  UINT*) {
    return E_NOTIMPL;
}

// From here on the peer's IMediaPosition is used, with times in seconds as REFTIME. Nothing is
// converted to or from IMediaSeeking: a peer that offers only IMediaSeeking makes these methods
// return E_NOTIMPL while the ones above work.
STDMETHODIMP CPosPassThru::get_Duration(REFTIME* length) {
    return Position([=](IMediaPosition* p) { return p->get_Duration(length); });
}

STDMETHODIMP CPosPassThru::put_CurrentPosition(REFTIME time) {
    return Position([=](IMediaPosition* p) { return p->put_CurrentPosition(time); });
}

STDMETHODIMP CPosPassThru::get_CurrentPosition(REFTIME* time) {
    return Position([=](IMediaPosition* p) { return p->get_CurrentPosition(time); });
}

STDMETHODIMP CPosPassThru::get_StopTime(REFTIME* time) {
    return Position([=](IMediaPosition* p) { return p->get_StopTime(time); });
}

STDMETHODIMP CPosPassThru::put_StopTime(REFTIME time) {
    return Position([=](IMediaPosition* p) { return p->put_StopTime(time); });
}

STDMETHODIMP CPosPassThru::get_PrerollTime(REFTIME* time) {
    return Position([=](IMediaPosition* p) { return p->get_PrerollTime(time); });
}

STDMETHODIMP CPosPassThru::put_PrerollTime(REFTIME time) {
    return Position([=](IMediaPosition* p) { return p->put_PrerollTime(time); });
}

// Reaches the peer by a different interface than SetRate; whether both act on the same rate is up
// to the peer.
STDMETHODIMP CPosPassThru::put_Rate(double rate) {
    return Position([=](IMediaPosition* p) { return p->put_Rate(rate); });
}

STDMETHODIMP CPosPassThru::get_Rate(double* rate) {
    return Position([=](IMediaPosition* p) { return p->get_Rate(rate); });
}

// The HRESULT must be checked before the value is read: without a connection canSeek is left
// unwritten, which is not the same as an answer of no.
STDMETHODIMP CPosPassThru::CanSeekForward(LONG* canSeek) {
    return Position([=](IMediaPosition* p) { return p->CanSeekForward(canSeek); });
}

STDMETHODIMP CPosPassThru::CanSeekBackward(LONG* canSeek) {
    return Position([=](IMediaPosition* p) { return p->CanSeekBackward(canSeek); });
}
