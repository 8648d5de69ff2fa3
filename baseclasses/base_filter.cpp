/*
 * Takes a filter through stopped, paused and running by passing each change on to its connected
 * pins, and answers queries about its clock, graph, name and pins. Stop, Pause and Run take the
 * filter lock and leave the work to the ChangeTo functions, which walk the pins the derived class
 * supplies through GetPinCount and GetPin. A failing pin does not end a walk: the first failure is
 * returned and the new state is recorded all the same. The clock, graph and name change under
 * infoLock, while the state, start time and event sink are atomics.
 */
#include "baseclasses/base_filter.h"

#include "baseclasses/base_pin.h"
#include "baseclasses/com_boundary.h"
#include "baseclasses/enum_pins.h"

#include <cwchar>
#include <new>

#include <evcode.h>
#include <vfwmsgs.h>

CBaseFilter::CBaseFilter(LPCTSTR name, LPUNKNOWN owner, CCritSec* lock, REFCLSID clsid)
    : CUnknown(name, owner), lock(lock), clsid(clsid) {}

CBaseFilter::~CBaseFilter() {
    // Gives back the reference SetSyncSource took. The graph and the event sink were never
    // counted, so they need no release.
    if (clock) {
        clock->Release();
    }
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME* time) {
    // GetSyncSource hands over a reference, so the clock outlives a SetSyncSource on another
    // thread until GetTime is done. With a clock at 70,000,000 and a start time of 50,000,000 the
    // result is 20,000,000, or 2 seconds in 100 ns units. Before the first Run the start time is 0
    // and the clock's own time comes back.
    IReferenceClock* current = nullptr;
    GetSyncSource(&current);
    if (!current) {
        return VFW_E_NO_CLOCK;
    }
    // Outside the info lock: the clock takes a lock of its own.
    LockOrderForeignCall("IReferenceClock::GetTime");
    HRESULT hr = current->GetTime(time);
    current->Release();
    if (SUCCEEDED(hr)) {
        *time -= startTime;
    }
    return hr;
}

LONG CBaseFilter::GetPinVersion() {
    return pinVersion.load();
}

const AMOVIESETUP_FILTER* CBaseFilter::GetSetupData() {
    return nullptr;
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    // One pointer serves all three, since IBaseFilter derives from IMediaFilter and that from
    // IPersist.
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist) {
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    }
    if (riid == IID_IAMovieSetup) {
        return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* id) {
    if (!id) {
        return E_POINTER;
    }
    *id = clsid;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Stop() {
    if (MustNotWait()) {
        return VFW_E_WRONG_STATE;
    }
    CAutoLock guard(lock);
    return ChangeToStopped();
}

// The old state stays visible until the last pin's Inactive has returned. Stopping a stopped
// filter touches no pin and gives S_OK.
HRESULT CBaseFilter::ChangeToStopped() {
    HRESULT result = S_OK;
    if (state != State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Inactive();
                // Keeps the first failure only: pins answering S_OK, E_FAIL and E_UNEXPECTED give
                // E_FAIL. Success codes such as S_FALSE are dropped.
                if (FAILED(hr) && SUCCEEDED(result)) {
                    result = hr;
                }
            }
        }
    }
    state = State_Stopped;
    return result;
}

STDMETHODIMP CBaseFilter::Pause() {
    if (MustNotWait()) {
        return VFW_E_WRONG_STATE;
    }
    CAutoLock guard(lock);
    return ChangeToPaused();
}

// Pins are activated only when coming from stopped; from running, only the state changes. A failed
// Active still leaves the filter paused, so a later Stop calls Inactive on every connected pin,
// including the one that failed.
HRESULT CBaseFilter::ChangeToPaused() {
    HRESULT result = S_OK;
    if (state == State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Active();
                if (FAILED(hr) && SUCCEEDED(result)) {
                    result = hr;
                }
            }
        }
    }
    state = State_Paused;
    return result;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME start) {
    if (MustNotWait()) {
        return VFW_E_WRONG_STATE;
    }
    HRESULT ran = S_OK;
    {
        // The block ends the lock before AfterRun. Pause takes the same lock again on this thread,
        // so the lock has to be recursive. If Pause fails, neither ChangeToRunning nor AfterRun is
        // reached.
        CAutoLock guard(lock);
        if (state == State_Stopped) {
            // Through the interface, so that a derived filter's own Pause does its work.
            HRESULT hr = static_cast<IBaseFilter*>(this)->Pause();
            if (FAILED(hr)) {
                return hr;
            }
        }
        ran = ChangeToRunning(start);
    }
    AfterRun();
    return ran;
}

HRESULT CBaseFilter::ChangeToRunning(REFERENCE_TIME start) {
    // Stored before the early return: a Run on a running filter moves the base of StreamTime, but
    // tells no pin and counts no new run.
    startTime = start;
    if (state == State_Running) {
        return S_OK;
    }
    // Recorded before the pins run: a pin that learns of the end of its stream
    // meanwhile on another thread sees either the running state or its AfterRun.
    ++runCount;
    state = State_Running;
    HRESULT result = S_OK;
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* pin = GetPin(i);
        if (pin && pin->IsConnected()) {
            HRESULT hr = pin->Run(start);
            if (FAILED(hr) && SUCCEEDED(result)) {
                result = hr;
            }
        }
    }
    return result;
}

void CBaseFilter::AfterRun() {
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* pin = GetPin(i);
        if (pin && pin->IsConnected()) {
            pin->AfterRun();
        }
    }
}

// The timeout is ignored, as nothing here waits: during a change on another thread the state
// recorded so far is returned.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* current) {
    if (!current) {
        return E_POINTER;
    }
    *current = state;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* newClock) {
    if (MustNotWait()) {
        return VFW_E_WRONG_STATE;
    }
    // The clocks are counted outside the info lock: the last Release of a clock may end its
    // thread and wait for it.
    LockOrderForeignCall("IReferenceClock::AddRef and Release");
    // Counted before the old clock is released, so setting the same clock again cannot drop its
    // last reference.
    if (newClock) {
        newClock->AddRef();
    }
    IReferenceClock* old = nullptr;
    {
        CAutoLock guard(&infoLock);
        old = clock;
        clock = newClock;
    }
    if (old) {
        old->Release();
    }
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** current) {
    if (!current) {
        return E_POINTER;
    }
    // Having no clock is still S_OK with a null pointer, so callers test the pointer, as
    // StreamTime does.
    CAutoLock guard(&infoLock);
    *current = clock;
    if (clock) {
        // Under the info lock, which keeps the clock referenced until it has a reference of its
        // caller's: an AddRef only counts, and waits for nothing.
        LockOrderForeignCall("IReferenceClock::AddRef", kRankFilterInfo);
        clock->AddRef();
    }
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** pins) {
    if (!pins) {
        return E_POINTER;
    }
    auto* enumerator = new (std::nothrow) CEnumPins(this, nullptr);
    if (!enumerator) {
        *pins = nullptr;
        return E_OUTOFMEMORY;
    }
    return GetInterface(static_cast<IEnumPins*>(enumerator), reinterpret_cast<void**>(pins));
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!pin) {
        return E_POINTER;
    }
    *pin = nullptr;
    if (!id) {
        return E_POINTER;
    }
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* candidate = GetPin(i);
        if (candidate && candidate->Name() == id) {
            return GetInterface(static_cast<IPin*>(candidate), reinterpret_cast<void**>(pin));
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) {
        return E_POINTER;
    }
    CAutoLock guard(&infoLock);
    // copy adds no terminator, hence the room left for one: a name of 200 characters is cut to
    // 127, with the null at index 127.
    size_t length = filterName.copy(info->achName, MAX_FILTER_NAME - 1);
    info->achName[length] = L'\0';
    info->pGraph = graph;
    if (graph) {
        // This reference belongs to the caller, who must release info->pGraph.
        graph->AddRef();
    }
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* newGraph, LPCWSTR name) {
    if (MustNotWait()) {
        return VFW_E_WRONG_STATE;
    }
    // The copy of the name is the one allocation: made first, a failure changes nothing.
    std::wstring newName;
    try {
        if (name) {
            newName = name;
        }
    } catch (...) {
        return CaughtExceptionResult();
    }
    // Asked before the filter lock is taken: the graph may take its own lock.
    LockOrderForeignCall("IFilterGraph::QueryInterface");
    IMediaEventSink* sink = nullptr;
    // Leaving a graph passes null: the sink then stays null and is stored with the null graph,
    // after which NotifyEvent answers E_NOTIMPL.
    if (newGraph &&
        SUCCEEDED(newGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
        // Weak, like the graph itself.
        sink->Release();
    }
    CAutoLock filterGuard(lock);
    CAutoLock guard(&infoLock);
    graph = newGraph;
    eventSink = sink;
    // The old name is freed with newName, once the locks are released.
    filterName.swap(newName);
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*) {
    return E_NOTIMPL;
}

STDMETHODIMP CBaseFilter::Register() {
    return GetSetupData() ? E_NOTIMPL : S_FALSE;
}

STDMETHODIMP CBaseFilter::Unregister() {
    return GetSetupData() ? E_NOTIMPL : S_FALSE;
}

HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
    IMediaEventSink* sink = eventSink;
    if (!sink) {
        return E_NOTIMPL;
    }
    if (code == EC_COMPLETE) {
        // The cast settles which base's address goes out as an integer; no reference is added for
        // the receiver.
        param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    }
    LockOrderForeignCall("IMediaEventSink::Notify");
    return sink->Notify(code, param1, param2);
}
