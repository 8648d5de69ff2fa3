#pragma once

#include "baseclasses/base_filter.h"

class CDump;

// The filter the graph drives: its state changes open the output file and
// start and stop the writer thread, or end the stream for the callbacks. It has
// no identity of its own: its references and queries go to the dump object's
// owner, which creates and deletes it.
class CDumpFilter : public CBaseFilter {
public:
    CDumpFilter(CDump* dumpObject, LPUNKNOWN owner, CCritSec* filterLock);
    // Closes the output file that the dump object left open.
    ~CDumpFilter() override;

    int GetPinCount() override;
    CBasePin* GetPin(int index) override;

    // Ends the run: drains the writer into the still open file, or sends the
    // callbacks the end of the stream unless it has already gone out.
    STDMETHODIMP Stop() override;
    // From the stopped run state opens the file and starts the writer; a file
    // that cannot be opened, or a writer that cannot be started, fails the
    // Pause and leaves every state as it was. Without a name nothing is opened.
    STDMETHODIMP Pause() override;
    // A Run straight from the stopped state pauses first, so nothing is lost. With the pin
    // not connected, each run reports EC_COMPLETE at once.
    STDMETHODIMP Run(REFERENCE_TIME start) override;

private:
    // Pause's work under the filter lock; sets *closing and does nothing while
    // a close of the file is in progress.
    HRESULT PauseHoldingLock(bool* closing);
    // Runs work(&closing) under the filter lock, again after each close of the file that it
    // met, waiting for the close with no lock held.
    template <typename Work> HRESULT OutsideAClose(Work work);

    CDump* const dumpObject;
};
