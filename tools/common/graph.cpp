#include "tools/common/graph.h"

#include <algorithm>

namespace {

const DWORD earlyAbortPauseMs = 10;

// Milliseconds left until `deadline` (a GetTickCount64 value), 0 once it has passed.
DWORD Remaining(ULONGLONG deadline) {
    ULONGLONG now = GetTickCount64();
    // The comparison comes first because the unsigned difference would wrap to a huge wait once
    // the deadline has passed.
    return now < deadline ? static_cast<DWORD>(deadline - now) : 0;
}

} // namespace

Microsoft::WRL::ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
    Microsoft::WRL::ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins))) {
        return nullptr;
    }
    Microsoft::WRL::ComPtr<IPin> pin;
    // The end of the list is S_FALSE, itself a success code, so the test is for S_OK.
    // ReleaseAndGetAddressOf lets go of the previous pin before the next one is stored.
    while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_DIRECTION pinDirection;
        if (SUCCEEDED(pin->QueryDirection(&pinDirection)) && pinDirection == direction) {
            return pin;
        }
    }
    return nullptr;
}

HRESULT StopGraph(IMediaControl* control) {
    HRESULT hr = control->Stop();
    OAFilterState state = State_Stopped;
    if (control->GetState(0, &state) == VFW_S_STATE_INTERMEDIATE && state == State_Stopped) {
        // A Pause counts the graph as paused whatever its filters answer, so that the Stop after
        // it reaches every filter.
        control->Pause();
        hr = control->Stop();
    }
    return hr;
}

TestGraph::TestGraph() {
    created =
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph));
    // Each interface is requested only if the step before succeeded, so a later call cannot
    // overwrite the first error.
    if (SUCCEEDED(created)) {
        created = graph->QueryInterface(IID_IMediaControl, &control);
    }
    if (SUCCEEDED(created)) {
        created = graph->QueryInterface(IID_IMediaEvent, &events);
    }
}

HRESULT TestGraph::AddFilter(IBaseFilter* filter, const wchar_t* name) {
    return graph ? graph->AddFilter(filter, name) : created;
}

HRESULT TestGraph::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) {
    return graph ? graph->ConnectDirect(output, input, type) : created;
}

HRESULT TestGraph::Pause() {
    return control ? control->Pause() : created;
}

HRESULT TestGraph::Run() {
    return control ? control->Run() : created;
}

HRESULT TestGraph::Stop() {
    return control ? StopGraph(control.Get()) : created;
}

HRESULT TestGraph::GetState(DWORD ms, FILTER_STATE* state) {
    if (!control) {
        return created;
    }
    OAFilterState value = State_Stopped;
    HRESULT hr = control->GetState(static_cast<LONG>(ms), &value);
    // The caller may pass null to learn only the result. Without a control interface, *state is
    // left untouched.
    if (state) {
        *state = static_cast<FILTER_STATE>(value);
    }
    return hr;
}

// The next event, waiting at most until `deadline`. The runtime's GetEvent was seen to return
// E_ABORT at once, long before its time-out, while a run was about to complete; so an early
// E_ABORT waits again.
HRESULT TestGraph::NextEvent(ULONGLONG deadline, long& code, LONG_PTR& param1, LONG_PTR& param2) {
    // Callers make sure that `events` exists, and they free the parameters of an event they
    // receive.
    for (;;) {
        DWORD left = Remaining(deadline);
        HRESULT hr = events->GetEvent(&code, &param1, &param2, static_cast<long>(left));
        // With no time left, GetEvent has still been asked once with a time-out of 0, so an event
        // already queued is delivered.
        if (hr != E_ABORT || left == 0) {
            return hr;
        }
        // The pause keeps repeated early aborts from spinning, and is cut to the time left: 4 ms
        // before the deadline it sleeps 4 ms.
        Sleep(std::min<DWORD>(left, earlyAbortPauseMs));
    }
}

HRESULT TestGraph::WaitForComplete(DWORD ms) {
    if (!events) {
        return created;
    }
    // One deadline covers the whole wait, so unrelated events do not extend it.
    ULONGLONG deadline = GetTickCount64() + ms;
    for (;;) {
        long code = 0;
        LONG_PTR param1 = 0, param2 = 0;
        HRESULT hr = NextEvent(deadline, code, param1, param2);
        if (FAILED(hr)) {
            return hr;
        }
        events->FreeEventParams(code, param1, param2);
        if (code == EC_COMPLETE) {
            // EC_COMPLETE carries the HRESULT of the completed stream in its first parameter, so a
            // run that ended in an error returns that error.
            return static_cast<HRESULT>(param1);
        }
    }
}

// Only a failed wait ends the loop, so a match does not return early: with 500 ms and matches at
// 100 and 200 ms, the result 2 comes after about 500 ms.
int TestGraph::CountEvents(long wanted, DWORD ms) {
    if (!events) {
        return 0;
    }
    ULONGLONG deadline = GetTickCount64() + ms;
    int count = 0;
    for (;;) {
        long code = 0;
        LONG_PTR param1 = 0, param2 = 0;
        if (FAILED(NextEvent(deadline, code, param1, param2))) {
            return count;
        }
        events->FreeEventParams(code, param1, param2);
        if (code == wanted) {
            ++count;
        }
    }
}
