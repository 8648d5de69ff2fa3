#pragma once

#include "baseclasses/rendered_input_pin.h"

#include <atomic>

class CDump;
class CDumpFilter;

// The filter's only pin, "Input": accepts every media type and hands each
// sample to the dump object with its time and sync-point flag settled. A
// sample that is not a sync point, or carries no time, gets the time of the
// last sync point since the stream's segment began.
class CDumpInputPin : public CRenderedInputPin {
public:
    CDumpInputPin(CDump* dumpObject, CDumpFilter* filter, CCritSec* filterLock, HRESULT* result);

    HRESULT CheckMediaType(const CMediaType* type) override;

    // Delivers in every filter state, also while flushing: only the dump
    // object's own run state keeps a sample back.
    STDMETHODIMP Receive(IMediaSample* sample) override;
    // S_OK: a full ring makes Receive wait for the writer, and callbacks run inside it.
    STDMETHODIMP ReceiveCanBlock() override;
    // Tells the callbacks, under the receive lock, then the graph, outside it,
    // that the stream has ended.
    STDMETHODIMP EndOfStream() override;
    // A flush ends the stream: the next one's end is told again. Takes no lock,
    // so that a flush may arrive on the streaming thread inside a callback.
    STDMETHODIMP EndFlush() override;
    // Starts the carried-forward time again at 0; the segment is not kept.
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

private:
    CDump* const dumpObject;
    std::atomic<REFERENCE_TIME> lastSampleTime{0};
};
