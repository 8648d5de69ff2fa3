#pragma once
#include "baseclasses/critsec.h"
#include "baseclasses/lock_order.h"
#include "baseclasses/setup_records.h"
#include "baseclasses/unknown.h"

#include <atomic>
#include <string>

#include <strmif.h>

class CBasePin;

// A filter's state bookkeeping, reference clock, graph membership, pin
// enumeration and event notification. The derived filter supplies its pins;
// references on the filter are counted on its owner. The filter lock serialises
// the state changes; the queries (state, clock, graph, name, pins) take only a
// lock of their own that is never held while anything else is taken, so that
// they answer while a state change waits for the streaming thread.
class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    CBaseFilter(LPCTSTR name, LPUNKNOWN owner, CCritSec* lock, REFCLSID clsid);
    ~CBaseFilter() override;

    // The clock's current time relative to the start time of the last Run;
    // VFW_E_NO_CLOCK without a reference clock.
    virtual HRESULT StreamTime(REFERENCE_TIME* time) EXCLUDES(infoLock);
    // Changes whenever the set of pins changes, so enumerators can tell.
    virtual LONG GetPinVersion();
    virtual int GetPinCount() = 0;
    // The pin at `index` without a reference added, or null out of range.
    virtual CBasePin* GetPin(int index) = 0;
    // The filter's registration data; null when it registers nothing itself.
    virtual const AMOVIESETUP_FILTER* GetSetupData();

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID* clsid) override;

    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) EXCLUDES(infoLock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) EXCLUDES(infoLock) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** pins) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) EXCLUDES(infoLock) override;
    // E_OUTOFMEMORY, with the filter left as it was, when the name cannot be copied.
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) EXCLUDES(infoLock) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* vendorInfo) override;

    // IAMovieSetup
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    // Sends an event to the graph; EC_COMPLETE goes out with this filter as its
    // second parameter. E_NOTIMPL while the filter is in no graph. Called holding no lock: the
    // graph takes its own locks, which its thread may hold while it waits for one of ours.
    HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);

    // Whether the calling thread must not wait for the filter lock or for another component: it
    // holds a lock of the derived filter's that ranks after the filter lock, as a thread inside a
    // call out of the filter does (a host's callback). A wait there could be for a thread that
    // waits for the lock held here: every method that takes the filter lock, and SetSyncSource,
    // whose last Release of a clock may wait for the clock's thread, answer VFW_E_WRONG_STATE.
    virtual bool MustNotWait() const { return false; }

    // Readable from any thread without the filter lock.
    FILTER_STATE State() const { return state.load(); }
    bool IsStopped() const { return State() == State_Stopped; }
    // How many times the filter has gone from paused to running. It counts a run before the
    // running state is recorded, so a thread that reads State() as running and then this count
    // gets the number of that run or of a later one.
    LONG RunCount() const { return runCount.load(); }

protected:
    // Call when pins come or go, so that open enumerators report it.
    void IncrementPinVersion() { ++pinVersion; }

    // The state changes themselves, for a derived filter that serialises them
    // its own way; Stop, Pause and Run call them under the filter lock.
    HRESULT ChangeToStopped();
    HRESULT ChangeToPaused();
    HRESULT ChangeToRunning(REFERENCE_TIME start);
    // After a Run, once the filter holds none of its locks: each connected pin's AfterRun.
    void AfterRun();

private:
    CCritSec* const lock;
    // Guards the clock, the graph and the name.
    CCritSec infoLock{"filter info", kRankFilterInfo};
    const CLSID clsid;
    std::atomic<FILTER_STATE> state{State_Stopped};
    std::atomic<LONG> runCount{0};
    std::atomic<REFERENCE_TIME> startTime{0};
    IReferenceClock* clock GUARDED_BY(infoLock) = nullptr;
    // Both weak: the graph's final Release is what removes its filters.
    IFilterGraph* graph GUARDED_BY(infoLock) = nullptr;
    std::atomic<IMediaEventSink*> eventSink{nullptr};
    std::wstring filterName GUARDED_BY(infoLock);
    std::atomic<LONG> pinVersion{1};
};
