#pragma once
#include "baseclasses/base_pin.h"

#include <atomic>

// An input pin that takes samples through IMemInputPin: allocator
// negotiation, flushing state and the checks of the default Receive.
class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                  LPCWSTR pinName);
    ~CBaseInputPin() override;

    // Decommits the allocator; VFW_E_NO_ALLOCATOR when none was ever notified.
    HRESULT Inactive() override;
    // Refuses an output pin that offers IAsyncReader: such a pin waits to be pulled and
    // never pushes a sample (VFW_E_NO_TRANSPORT); the graph builder then puts a parser
    // in between.
    HRESULT CheckConnect(IPin* peer) override;
    // Releases the allocator of the connection.
    HRESULT BreakConnect() override;
    // S_FALSE while flushing, VFW_E_WRONG_STATE while stopped.
    HRESULT CheckStreaming() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPin
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
    // Checks that the pin streams and that a type carried by the sample is acceptable.
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
    // S_OK only when a connected output pin of the filter delivers to a pin that can block.
    STDMETHODIMP ReceiveCanBlock() override;

    // IQualityControl: input pins pass no quality messages on; E_POINTER without a sender.
    STDMETHODIMP Notify(IBaseFilter* sender, Quality quality) override;

    bool IsFlushing() const { return flushing.load(); }
    // Whether the allocator was notified as read-only.
    bool IsReadOnly() const { return readOnly; }

protected:
    // The allocator in use, referenced; null before GetAllocator or NotifyAllocator. Set under
    // the filter's lock, but not marked as guarded by it: Inactive reads it under the state
    // change's locks, which inside a callback are the receive lock alone.
    IMemAllocator* allocator = nullptr;

private:
    std::atomic<bool> flushing{false};
    bool readOnly = false;
};
