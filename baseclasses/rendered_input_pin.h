#pragma once
#include "baseclasses/base_input_pin.h"

#include <atomic>

// The input pin of a filter that renders its stream: the end of the stream is
// reported to the graph as EC_COMPLETE, once in each run of the filter from
// the end of the stream on, and never while the filter is paused. The graph
// counts its renderers again at every change from paused to running, so a run
// after the end of the stream reports it again; an end of stream that arrives
// before the filter runs is held until its next Run. Activation and flushing
// start a new stream.
class CRenderedInputPin : public CBaseInputPin {
public:
    CRenderedInputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                      LPCWSTR pinName);

    HRESULT Active() override;
    // Sends the EC_COMPLETE of an end of stream that came before the run, outside the filter's
    // locks.
    void AfterRun() override;

    // S_OK, with EC_COMPLETE now or at the next Run; the CheckStreaming answer
    // while stopped or flushing. Takes no lock: callers hold their own.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP EndFlush() override;

private:
    // Sends EC_COMPLETE for the filter's run `run` unless that run or a later one has had it.
    void CompleteRun(LONG run);
    void StartNewStream();

    std::atomic<bool> atEndOfStream{false};
    // The filter's RunCount of the last run that had its EC_COMPLETE; 0 for none in this stream.
    std::atomic<LONG> completedRun{0};
};
