#include "filter/dump_filter.h"

#include "dump/dump.h"
#include "filter/dump_input_pin.h"
#include "filter/state_change_locks.h"

#include <evcode.h>
#include <vfwmsgs.h>

CDumpFilter::CDumpFilter(CDump* dumpObject, LPUNKNOWN owner, CCritSec* filterLock)
    : CBaseFilter(nullptr, owner, filterLock, CLSID_VXDump), dumpObject(dumpObject) {}

int CDumpFilter::GetPinCount() {
    return 1;
}

CBasePin* CDumpFilter::GetPin(int index) {
    return index == 0 ? dumpObject->Pin() : nullptr;
}

STDMETHODIMP CDumpFilter::Stop() {
    bool nested = false;
    HRESULT stopped = S_OK;
    COperationRef ended;
    {
        CStateChangeLocks locks(dumpObject);
        nested = locks.Nested();
        ended = dumpObject->StreamStopped();
        stopped = ChangeToStopped();
    }
    // Whoever next needs the output waits for a writer that a callback's Stop left to finish.
    if (!nested) {
        dumpObject->WaitForOutput(ended);
    }
    return stopped;
}

template <typename Opens, typename Change>
HRESULT CDumpFilter::ChangeWithOutput(Opens opens, Change change) {
    for (;;) {
        if (opens() && !dumpObject->ReceiveLock()->HeldByCurrentThread()) {
            const HRESULT prepared = dumpObject->PrepareRun();
            if (FAILED(prepared)) {
                return prepared;
            }
        }
        CStateChangeLocks locks(dumpObject);
        if (!opens() || !dumpObject->RunPending()) {
            return change();
        }
        if (locks.Nested()) {
            return VFW_E_WRONG_STATE;
        }
    }
}

STDMETHODIMP CDumpFilter::Pause() {
    return ChangeWithOutput([] { return true; },
                            [this]() REQUIRES(dumpObject->ReceiveLock()) { return PauseLocked(); });
}

HRESULT CDumpFilter::PauseLocked() {
    dumpObject->StreamPaused(IsStopped());
    return ChangeToPaused();
}

bool CDumpFilter::MustNotWait() const {
    return dumpObject->ReceiveLock()->HeldByCurrentThread();
}

STDMETHODIMP CDumpFilter::Run(REFERENCE_TIME start) {
    bool completesAtOnce = false;
    const auto change = [this, start, &completesAtOnce]() REQUIRES(dumpObject->ReceiveLock()) {
        if (IsStopped()) {
            // The base class would pause only after the run state says running.
            const HRESULT paused = PauseLocked();
            if (FAILED(paused)) {
                return paused;
            }
        }
        const bool wasRunning = State() == State_Running;
        dumpObject->StreamRunning();
        const HRESULT ran = ChangeToRunning(start);
        // The graph counts the filter among its renderers and waits for its completion; with
        // nothing connected no stream will end, so each run completes at once.
        completesAtOnce = SUCCEEDED(ran) && !wasRunning && !dumpObject->Pin()->IsConnected();
        return ran;
    };
    // Only a Run from the stopped state pauses first, and so starts the output's run.
    const HRESULT result = ChangeWithOutput([this] { return IsStopped(); }, change);
    // The graph is told holding no lock. A callback's Run, inside a delivery or the end notice
    // that comes before its end of stream is recorded, owes no completion, and inside a Stop's
    // end notice it is undone by that Stop at once.
    if (!MustNotWait()) {
        if (completesAtOnce) {
            NotifyEvent(EC_COMPLETE, S_OK, 0);
        }
        AfterRun();
    }
    return result;
}
