#pragma once

#include "baseclasses/base_filter.h"
#include "dump/dump.h"

// The filter the graph drives: its state changes start and end the output's
// run, or end the stream for the callbacks. It has no identity of its own: its
// references and queries go to the dump object's owner, which creates and
// deletes it. Its queries take no lock that a state change holds.
class CDumpFilter : public CBaseFilter {
public:
    CDumpFilter(CDump* dumpObject, LPUNKNOWN owner, CCritSec* filterLock);

    int GetPinCount() override;
    CBasePin* GetPin(int index) override;

    // Ends the run: waits, holding no lock, for the writer to write what was
    // queued into the still open file, or sends the callbacks the end of the
    // stream unless it has already gone out. From a callback it waits for
    // nothing: the writer then finishes on its own.
    STDMETHODIMP Stop() override;
    // From the stopped run state starts the output's run (opens the file and
    // starts the writer) before it takes any lock; a file that cannot be
    // opened, or a writer that cannot be started, fails the Pause and leaves
    // every state as it was. Without a name nothing is opened.
    STDMETHODIMP Pause() override;
    // A Run straight from the stopped state pauses first, so nothing is lost. With the pin
    // not connected, each run reports EC_COMPLETE at once, once the state locks are let go.
    STDMETHODIMP Run(REFERENCE_TIME start) override;

    // On the streaming thread inside a callback, which holds the receive lock.
    bool MustNotWait() const override;

private:
    // Runs change() under the state locks, once the output's run it needs is on
    // when opens() says that it pauses from the stopped state. From a callback,
    // where it cannot wait, a change that needs a new run is refused with
    // VFW_E_WRONG_STATE.
    template <typename Opens, typename Change> HRESULT ChangeWithOutput(Opens opens, Change change);
    // Pause's work under the state locks.
    HRESULT PauseLocked() REQUIRES(dumpObject->ReceiveLock());

    CDump* const dumpObject;
};
