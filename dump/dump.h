#pragma once

#include "baseclasses/critsec.h"
#include "baseclasses/lock_order.h"
#include "baseclasses/unknown.h"
#include "delivery/callback_slot.h"
#include "include/vxdump.h"
#include "output/output.h"

#include <windows.h>
#include <ocidl.h>
#include <strmif.h>

#include <atomic>
#include <memory>

class CDumpFilter;
class CDumpInputPin;
class CPosPassThru;

// The dump object: the filter's one COM identity, owner of the filter, its pin,
// the seeking pass-through and the output, and holder of the host's settings,
// the callbacks and the stream's state. Its state is grouped below by the
// threads that write it; each group says how it is guarded.
class CDump : public CUnknown,
              public IFileSinkFilter,
              public IVXDumpDispatch,
              public ISpecifyPropertyPages,
              public IVXDumpDispatch2,
              public IVXDumpDispatch3,
              public IVXDumpDispatch4,
              public IVXDumpDispatch5,
              private COutputListener {
public:
    // The creation function of the filter's factory template: a new object
    // with no reference yet, or null with E_OUTOFMEMORY. An object returned
    // with a failure stored in *result is incomplete and must be deleted.
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* result);

    // Makes the filter and its pin; stores E_OUTOFMEMORY in *result when the
    // ring's memory, the filter or the pin cannot be had.
    CDump(LPUNKNOWN outer, HRESULT* result);
    // The output goes first, ending a writer left running by a filter that was never stopped
    // and closing the file; then the pin and the filter, which a writer's notice may reach.
    ~CDump() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFileSinkFilter
    STDMETHODIMP SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* type) override;

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pages) override;

    // IVXDumpDispatch (AppendData and CloseFile with the file operations below)
    STDMETHODIMP SetErrorWindow(HWND window, LONG id) override;

    // IVXDumpDispatch2
    STDMETHODIMP SetOpenMode(LONG mode) override;
    STDMETHODIMP GetOpenMode(LONG* mode) override;

    // IVXDumpDispatch3
    STDMETHODIMP GetBytesWritten(LONGLONG* bytes) override;
    STDMETHODIMP SetFailureWindow(HWND window, UINT message) override;
    STDMETHODIMP SetSizeLimit(HWND window, UINT message, LONGLONG limit) override;

    // IVXDumpDispatch4
    STDMETHODIMP SetBufferCallback(void* context, BufferCallback callback) override;
    STDMETHODIMP SetMpegEndCodes(BOOL enable) override;
    STDMETHODIMP SetFramedOutput(BOOL enable) override;
    STDMETHODIMP SetTimedBufferCallback(void* context, TimedBufferCallback callback) override;

    // IVXDumpDispatch5
    STDMETHODIMP SetSampleCallback(void* context, SampleCallback callback) override;
    STDMETHODIMP SetFlaggedBufferCallback(void* context, FlaggedBufferCallback callback) override;

    // Flushes and closes the file, showing a box for each failure; S_OK, the
    // flush's error, E_FAIL when closing failed, VFW_E_NOT_STOPPED while a
    // writer runs (also after a callback was installed during its run).
    STDMETHODIMP CloseFile() override;
    // Writes n bytes at the end of the file after a run and closes it; S_OK,
    // 0x8007007B when there is no usable name, E_FAIL after a failed write,
    // E_INVALIDARG, E_POINTER, VFW_E_NOT_STOPPED, the write's error, or the
    // flush's or close's failure after a write that succeeded.
    STDMETHODIMP AppendData(const BYTE* bytes, LONG n) override;

    // The stream's life, for the filter and its pin. The filter calls the steps
    // marked "under the state locks" holding its lock and the receive lock, or,
    // on the streaming thread inside a callback, the receive lock alone.

    // Holding no lock: starts the output's run when a Pause from the stopped
    // run state needs one (waits for an earlier worker and for the open); S_OK
    // or the output's error, with nothing changed.
    HRESULT PrepareRun() EXCLUDES(filterLock, receiveLock);
    // Under the state locks: a Pause from the stopped run state still lacks its
    // run (a Stop came between PrepareRun and the locks).
    bool RunPending() const;
    // Under the state locks: the filter pauses; a new stream begins when it
    // leaves the stopped state.
    void StreamPaused(bool fromStopped) REQUIRES(receiveLock);
    void StreamRunning() { stream.runState.store(3); }
    // Under the state locks: ends the output's run (its writer finishes on its
    // own) and, in callback mode, tells the callbacks that the stream ended.
    // Gives the run it ended, null when none was on, for WaitForOutput.
    COperationRef StreamStopped() REQUIRES(receiveLock);
    // Holding no lock: returns once that run's writer has written what was
    // queued and ended (bounded by the stall rule). A run started after the
    // stop is not waited for.
    void WaitForOutput(const COperationRef& run) EXCLUDES(filterLock, receiveLock) {
        output.WaitFor(run);
    }
    // On the streaming thread, holding the receive lock: the stream has ended.
    void StreamEnded() REQUIRES(receiveLock);
    // A flush ends the stream: the next one's end is told again.
    void FlushEnded() { stream.endNoticeSent.store(false); }

    // Hands one received sample to the first installed callback, or to the
    // ring; called under the receive lock. S_OK, E_FAIL when a callback refused
    // it; a sample whose buffer is null (E_POINTER) or whose length lies
    // outside 0..GetSize (E_INVALIDARG, VFW_E_BUFFER_OVERFLOW) is refused unread.
    HRESULT DeliverSample(IMediaSample* sample, BYTE* data, REFERENCE_TIME time, BOOL syncPoint)
        REQUIRES(receiveLock);
    // Calls every installed callback with the end of the stream, once per
    // stream and never nested; S_OK.
    HRESULT SendEndNotice();

    CDumpFilter* Filter() const { return filter.get(); }
    CDumpInputPin* Pin() const { return inputPin.get(); }
    CCritSec* FilterLock() RETURN_CAPABILITY(filterLock) { return &filterLock; }
    CCritSec* ReceiveLock() RETURN_CAPABILITY(receiveLock) { return &receiveLock; }
    LONG RunState() const { return stream.runState.load(); }
    bool CallbackMode() const { return callbacks.mode.load(); }
    COutput& Output() { return output; }
    const COutput& Output() const { return output; }

private:
    // Tells the graph, which may have no window to post to, that the run's output is short.
    void RunWriteFailed(HRESULT failure) override;
    // Tests reach the state below through it to set up cases that no host call makes.
    friend struct CDumpTestAccess;
    // The seeking pass-through, made on the first request for it under its own lock.
    HRESULT QueryPositionPassThru(REFIID riid, void** ppv) EXCLUDES(passThruLock);
    // Stores the pair and switches callback mode on for good with a function.
    template <typename Function>
    HRESULT InstallCallback(CCallbackSlot<Function>& slot, void* context, Function function);

    // The one lock order: filterLock, receiveLock, then the leaf locks (the
    // pass-through's, the output's, the callback slots', the file name's).
    CCritSec filterLock{"filter", kRankFilter};
    CCritSec receiveLock{"receive", kRankReceive};
    CCritSec passThruLock{"seeking pass-through", kRankPassThru};
    // Made once under passThruLock, deleted by the destructor.
    CPosPassThru* positionPassThru GUARDED_BY(passThruLock) = nullptr;

    // The host's settings: any host thread writes them, at any time, through
    // the interfaces; the others only read them. Each is an atomic on its own,
    // the name keeps its own lock.
    CFileName fileName;
    COutputSettings outputSettings;
    std::atomic<LONG> mpegEndCodes{0};
    std::atomic<LONG> framedOutput{0};

    // The callbacks: installed by any host thread, each slot's function and
    // context under its own lock; called on the streaming thread under the
    // receive lock. mode is set by the first installed function and never cleared.
    struct {
        CCallbackSlot<BufferCallback> buffer;
        CCallbackSlot<TimedBufferCallback> timed;
        CCallbackSlot<SampleCallback> sampled;
        CCallbackSlot<FlaggedBufferCallback> flagged;
        std::atomic<bool> mode{false};
    } callbacks;

    // The stream: written by the state changes under the state locks, and by
    // the streaming thread under the receive lock; SetFileName stops delivery
    // (run state 1) from any thread. Read anywhere.
    struct {
        // 0 no file named yet, 1 stopped or a file just named, 2 paused, 3 running.
        std::atomic<LONG> runState{0};
        std::atomic<bool> endNoticeSent{false};
        std::atomic<bool> seenSequenceHeader{false};
    } stream;

    // Made by the constructor, never changed after; they outlive the output, whose writer may
    // notify the graph through the filter.
    std::unique_ptr<CDumpFilter> filter;
    std::unique_ptr<CDumpInputPin> inputPin;

    // The output file, its ring and its writer: owned by the output's worker,
    // asked through its methods from any thread (see COutput).
    COutput output{outputSettings, &receiveLock, *this};
};
