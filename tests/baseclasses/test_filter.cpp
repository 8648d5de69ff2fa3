/*
 * A filter with one input pin that records what happens to it. Pause and the pin's state changes
 * go into one list of calls, so their order can be checked, while received bytes and counts stay
 * in the pin. The list and the pin's data have a lock each, so a test can read them while samples
 * arrive on another thread.
 */
#include "tests/baseclasses/test_filter.h"

// {6C1B9A52-3F0E-4D8B-9E61-2A7D5C40B1E3}
static const CLSID CLSID_TestFilter = {
    0x6c1b9a52, 0x3f0e, 0x4d8b, {0x9e, 0x61, 0x2a, 0x7d, 0x5c, 0x40, 0xb1, 0xe3}};

TestInputPin::TestInputPin(TestFilter* filter, CCritSec* lock, HRESULT* result)
    : CRenderedInputPin(L"test input pin", filter, lock, result, L"Input"), owner(filter) {}

HRESULT TestInputPin::CheckMediaType(const CMediaType*) {
    return S_OK;
}

HRESULT TestInputPin::Active() {
    owner->Record("Active");
    return CRenderedInputPin::Active();
}

HRESULT TestInputPin::Inactive() {
    owner->Record("Inactive");
    return CRenderedInputPin::Inactive();
}

HRESULT TestInputPin::Run(REFERENCE_TIME start) {
    owner->Record("Run");
    {
        // The lock is dropped before the base class is called.
        std::lock_guard<std::mutex> guard(recordLock);
        lastRunStart = start;
    }
    return CRenderedInputPin::Run(start);
}

STDMETHODIMP TestInputPin::Receive(IMediaSample* sample) {
    HRESULT hr = CRenderedInputPin::Receive(sample);
    // S_FALSE also ends here, so only samples the base class fully accepts are recorded.
    if (hr != S_OK) {
        return hr;
    }
    std::lock_guard<std::mutex> guard(recordLock);
    // A refused sample is not counted, so later ones are refused as well.
    if (samples >= refuseAt) {
        return refusal;
    }
    BYTE* data = nullptr;
    hr = sample->GetPointer(&data);
    if (FAILED(hr)) {
        return hr;
    }
    bytes.insert(bytes.end(), data, data + sample->GetActualDataLength());
    ++samples;
    return S_OK;
}

void TestInputPin::RefuseAfter(size_t accepted, HRESULT result) {
    std::lock_guard<std::mutex> guard(recordLock);
    // Counted from now: with 3 samples taken, accepting 2 more sets the limit to 5, and the sixth
    // is refused.
    refuseAt = samples + accepted;
    refusal = result;
}

std::vector<BYTE> TestInputPin::Bytes() const {
    std::lock_guard<std::mutex> guard(recordLock);
    return bytes;
}

size_t TestInputPin::SampleCount() const {
    std::lock_guard<std::mutex> guard(recordLock);
    return samples;
}

REFERENCE_TIME TestInputPin::LastRunStart() const {
    std::lock_guard<std::mutex> guard(recordLock);
    return lastRunStart;
}

TestFilter* TestFilter::Create() {
    auto* filter = new TestFilter();
    // Taken before the check, so that Release can dispose of a filter whose construction failed.
    filter->AddRef();
    if (FAILED(filter->constructed)) {
        filter->Release();
        return nullptr;
    }
    return filter;
}

// The pin and the seeking object both report failure through constructed, which Create checks.
// References to the seeking interfaces are counted on the filter's owner.
TestFilter::TestFilter()
    : CBaseFilter(L"test filter", nullptr, &lock, CLSID_TestFilter), pin(this, &lock, &constructed),
      position(L"test seeking", GetOwner(), &constructed, &pin) {}

int TestFilter::GetPinCount() {
    return 1;
}

CBasePin* TestFilter::GetPin(int index) {
    return index == 0 ? &pin : nullptr;
}

STDMETHODIMP TestFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
        return position.NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP TestFilter::Pause() {
    Record("Pause");
    return CBaseFilter::Pause();
}

std::vector<std::string> TestFilter::Calls() const {
    std::lock_guard<std::mutex> guard(callLock);
    return calls;
}

void TestFilter::ClearCalls() {
    std::lock_guard<std::mutex> guard(callLock);
    calls.clear();
}

void TestFilter::Record(const char* call) {
    std::lock_guard<std::mutex> guard(callLock);
    calls.emplace_back(call);
}
