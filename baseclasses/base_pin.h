#pragma once
#include "baseclasses/critsec.h"
#include "baseclasses/media_type.h"
#include "baseclasses/unknown.h"

#include <atomic>
#include <string>

#include <strmif.h>

class CBaseFilter;

// A pin of a CBaseFilter: connection and media type negotiation, pin
// information and media type enumeration. References on the pin are counted on
// its filter, which owns the pin; QueryInterface is the pin's own.
class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    CBasePin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
             LPCWSTR pinName, PIN_DIRECTION direction);
    ~CBasePin() override;

    // Changes whenever the list of GetMediaType changes, so enumerators can tell.
    virtual LONG GetMediaTypeVersion();
    // The filter leaves the stopped state.
    virtual HRESULT Active();
    // The filter stops.
    virtual HRESULT Inactive();
    // The filter runs; `start` is the stream's start time.
    virtual HRESULT Run(REFERENCE_TIME start);
    // The filter has run and holds none of its locks: what the pin tells the graph of the run
    // goes out here.
    virtual void AfterRun();
    // The steps of a connection below are called under the filter's lock by ReceiveConnection,
    // and without it by Connect (see `connecting`).
    // S_OK when the pin accepts the type for a connection.
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    // Records the type of a connection being made.
    virtual HRESULT SetMediaType(const CMediaType* type) EXCLUDES(connectionLock);
    // First step of a connection with `peer`; refuses a peer of the same direction.
    virtual HRESULT CheckConnect(IPin* peer);
    // Undoes CheckConnect and whatever a failed or ended connection leaves behind.
    virtual HRESULT BreakConnect();
    // Last step of a connection with `peer`; a failure undoes the connection.
    virtual HRESULT CompleteConnect(IPin* peer);
    // The type the pin proposes at `position`; VFW_S_NO_MORE_ITEMS past its list.
    virtual HRESULT GetMediaType(int position, CMediaType* type);
    // S_OK when samples may flow: not while the filter is stopped.
    virtual HRESULT CheckStreaming();

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IPin
    STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) EXCLUDES(connectionLock) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) EXCLUDES(connectionLock) override;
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

    // IQualityControl
    STDMETHODIMP Notify(IBaseFilter* sender, Quality quality) override;
    STDMETHODIMP SetSink(IQualityControl* sink) override;

    bool IsConnected() const { return connectedPin.load() != nullptr; }
    const std::wstring& Name() const { return pinName; }
    PIN_DIRECTION Direction() const { return direction; }
    const CMediaType& CurrentMediaType() const { return connectionType; }

    // The segment of the last NewSegment: start, stop and rate.
    REFERENCE_TIME SegmentStart() const { return segmentStart; }
    REFERENCE_TIME SegmentStop() const { return segmentStop; }
    double SegmentRate() const { return segmentRate; }

protected:
    // Call when the list of proposed types changes.
    void IncrementTypeVersion() { ++typeVersion; }

    CBaseFilter* const filter;
    CCritSec* const lock;
    // The quality sink set through SetSink, not referenced.
    IQualityControl* qualitySink GUARDED_BY(lock) = nullptr;

private:
    // Connects with `partial` itself when it is complete, otherwise with the
    // first type proposed by the receiving pin, then by this one, that fits it.
    HRESULT AgreeMediaType(IPin* receivePin, const CMediaType& partial);
    // Tries each type of `types` that fits `partial` until one connects.
    HRESULT TryMediaTypes(IPin* receivePin, const CMediaType& partial, IEnumMediaTypes* types);
    HRESULT AttemptConnection(IPin* receivePin, const CMediaType& type);
    // Takes a reference on the peer of a connection being made.
    void SetPeer(IPin* peer) EXCLUDES(connectionLock);
    // Drops the peer and the type of a connection that is being undone.
    void ClearConnection() EXCLUDES(connectionLock);

    const std::wstring pinName;
    const PIN_DIRECTION direction;
    // Set under the filter's lock while Connect runs. Connect holds the lock only to check the
    // pin and claim it, not across its calls to the peer: the peer's ReceiveConnection takes the
    // lock of the peer's filter, and a thread never holds the locks of two filters at once,
    // whichever connects to which (lock_order.h). The claim refuses another Connect or a
    // ReceiveConnection (VFW_E_ALREADY_CONNECTED) and a Disconnect (VFW_E_WRONG_STATE) meanwhile.
    bool connecting GUARDED_BY(lock) = false;
    // Guards the peer and the type alone, and only for a copy: ConnectedTo and
    // ConnectionMediaType answer while another thread holds the filter's lock,
    // a Stop waiting for a callback on the streaming thread that asks them.
    CCritSec connectionLock{"pin connection", kRankPinConnection};
    std::atomic<IPin*> connectedPin{nullptr};
    CMediaType connectionType GUARDED_BY(connectionLock);
    std::atomic<LONG> typeVersion{1};
    REFERENCE_TIME segmentStart = 0;
    REFERENCE_TIME segmentStop = MAXLONGLONG;
    double segmentRate = 1.0;
};
