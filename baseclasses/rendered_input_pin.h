#pragma once
#include "baseclasses/base_input_pin.h"

#include <atomic>

// The input pin of a filter that renders its stream: the end of the stream is
// reported to the graph as EC_COMPLETE, once per stream, and never while the
// filter is paused. An end of stream that arrives before the filter runs is
// held until its next Run; activation and flushing start a new stream.
class CRenderedInputPin : public CBaseInputPin {
public:
    CRenderedInputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                      LPCWSTR pinName);

    HRESULT Active() override;
    HRESULT Run(REFERENCE_TIME start) override;

    // S_OK, with EC_COMPLETE now or at the next Run; the CheckStreaming answer
    // while stopped or flushing. Takes no lock: callers hold their own.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP EndFlush() override;

private:
    void DoCompleteHandling();
    void StartNewStream();

    std::atomic<bool> atEndOfStream{false};
    std::atomic<bool> completeSent{false};
};
