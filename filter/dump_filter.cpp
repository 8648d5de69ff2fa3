#include "filter/dump_filter.h"

#include "dump/dump.h"
#include "filter/dump_input_pin.h"

#include <evcode.h>

CDumpFilter::CDumpFilter(CDump* dumpObject, LPUNKNOWN owner, CCritSec* filterLock)
    : CBaseFilter(nullptr, owner, filterLock, CLSID_VXDump), dumpObject(dumpObject) {}

CDumpFilter::~CDumpFilter() {
    dumpObject->CloseFile();
}

int CDumpFilter::GetPinCount() {
    return 1;
}

CBasePin* CDumpFilter::GetPin(int index) {
    return index == 0 ? dumpObject->inputPin : nullptr;
}

STDMETHODIMP CDumpFilter::Stop() {
    CAutoLock filterGuard(&dumpObject->filterLock);
    CAutoLock receiveGuard(&dumpObject->receiveLock);
    // A writer started in file mode is drained even when callbacks were
    // installed during its run; without one this returns at once.
    dumpObject->StopWriter();
    if (dumpObject->callbackMode.load() && dumpObject->inputPin) {
        dumpObject->SendEndNotice();
    }
    dumpObject->runState.store(1);
    return CBaseFilter::Stop();
}

template <typename Work> HRESULT CDumpFilter::OutsideAClose(Work work) {
    const CDump::CPendingOpen pending(dumpObject);
    for (;;) {
        // A close in progress may flush for long: waited for outside the filter lock, so that
        // nobody who needs the lock waits with this state change.
        dumpObject->WaitWhileClosing();
        CAutoLock filterGuard(&dumpObject->filterLock);
        bool closing = false;
        const HRESULT done = work(&closing);
        if (!closing) {
            return done;
        }
    }
}

STDMETHODIMP CDumpFilter::Pause() {
    return OutsideAClose([this](bool* closing) { return PauseHoldingLock(closing); });
}

HRESULT CDumpFilter::PauseHoldingLock(bool* closing) {
    if (IsStopped()) {
        // A new stream starts: its end is told again.
        dumpObject->endNoticeSent.store(false);
    }
    if (dumpObject->runState.load() == 1) {
        if (!dumpObject->callbackMode.load()) {
            // Running with a file that cannot be opened, or without a writer, would drop every
            // byte. Does nothing while the writer of an earlier Pause still runs.
            const HRESULT started = dumpObject->OpenFileAndStartWriter(closing);
            if (*closing || FAILED(started)) {
                return started;
            }
        }
        dumpObject->sizeLimitReported.store(false);
    }
    dumpObject->runState.store(2);
    return CBaseFilter::Pause();
}

STDMETHODIMP CDumpFilter::Run(REFERENCE_TIME start) {
    return OutsideAClose([this, start](bool* closing) {
        if (IsStopped()) {
            // The base class would pause only after the run state says running,
            // when the file is no longer opened.
            const HRESULT paused = PauseHoldingLock(closing);
            if (*closing || FAILED(paused)) {
                return paused;
            }
        }
        const bool wasRunning = State() == State_Running;
        dumpObject->runState.store(3);
        const HRESULT ran = CBaseFilter::Run(start);
        // The graph counts the filter among its renderers and waits for its completion; with
        // nothing connected no stream will end, so each run completes at once.
        if (SUCCEEDED(ran) && !wasRunning && !dumpObject->inputPin->IsConnected()) {
            NotifyEvent(EC_COMPLETE, S_OK, 0);
        }
        return ran;
    });
}
