#pragma once
// A sink built on the base classes: one rendering input pin "Input" that accepts every media
// type and records the bytes it receives and the state calls that reach it. The filter exposes
// IMediaSeeking and IMediaPosition through a pass-through on its pin.
#include "baseclasses/base_filter.h"
#include "baseclasses/pos_passthru.h"
#include "baseclasses/rendered_input_pin.h"

#include <mutex>
#include <string>
#include <vector>

class TestFilter;

class TestInputPin : public CRenderedInputPin {
public:
    TestInputPin(TestFilter* filter, CCritSec* lock, HRESULT* result);

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Run(REFERENCE_TIME start) override;

    // Records the payload of every sample the base class lets through.
    STDMETHODIMP Receive(IMediaSample* sample) override;

    // From the next sample on, after `accepted` more samples, Receive answers `refusal`.
    void RefuseAfter(size_t accepted, HRESULT refusal);

    std::vector<BYTE> Bytes() const;
    size_t SampleCount() const;
    REFERENCE_TIME LastRunStart() const;

private:
    mutable std::mutex recordLock;
    std::vector<BYTE> bytes;
    size_t samples = 0;
    size_t refuseAt = SIZE_MAX;
    HRESULT refusal = S_OK;
    REFERENCE_TIME lastRunStart = -1;
    TestFilter* const owner;
};

class TestFilter : public CBaseFilter {
public:
    // A new filter with one reference, owned by the caller; null if its parts failed.
    static TestFilter* Create();

    int GetPinCount() override;
    CBasePin* GetPin(int index) override;

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP Pause() override;

    TestInputPin* Pin() { return &pin; }
    IBaseFilter* Filter() { return this; }

    // "Pause", "Active", "Run", "Inactive" in the order they reached the filter and its pin.
    std::vector<std::string> Calls() const;
    void ClearCalls();
    void Record(const char* call);

private:
    TestFilter();
    ~TestFilter() override = default;

    CCritSec lock{"test filter", kRankFilter};
    HRESULT constructed = S_OK;
    TestInputPin pin;
    CPosPassThru position;
    mutable std::mutex callLock;
    std::vector<std::string> calls;
};
