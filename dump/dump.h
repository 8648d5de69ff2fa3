#pragma once

#include "baseclasses/critsec.h"
#include "baseclasses/unknown.h"
#include "delivery/callback_slot.h"
#include "dump/file_name.h"
#include "include/vxdump.h"
#include "output/closing_gate.h"
#include "output/ring_buffer.h"

#include <windows.h>
#include <ocidl.h>
#include <strmif.h>

#include <atomic>

class CDumpFilter;
class CDumpInputPin;
class CPosPassThru;

using CDumpRing = CRingBuff<unsigned char*, long, 2097152>;

// The dump object: the filter's one COM identity, owner of the filter, its pin
// and the seeking pass-through, and holder of every setting, counter and flag,
// the output file and the ring that feeds it. Fields that the host's threads,
// the graph's control thread, the streaming thread and the writer thread share
// without a lock are atomics; the others are written before they are shared or
// under one of the two locks.
class CDump : public CUnknown,
              public IFileSinkFilter,
              public IVXDumpDispatch,
              public ISpecifyPropertyPages,
              public IVXDumpDispatch2,
              public IVXDumpDispatch3,
              public IVXDumpDispatch4,
              public IVXDumpDispatch5 {
public:
    // The creation function of the filter's factory template: a new object
    // with no reference yet, or null with E_OUTOFMEMORY. An object returned
    // with a failure stored in *result is incomplete and must be deleted.
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* result);

    // Makes the filter and its pin; stores E_OUTOFMEMORY in *result when the
    // ring's memory, the filter or the pin cannot be had.
    CDump(LPUNKNOWN outer, HRESULT* result);
    // Also ends a writer still running because the filter was never stopped.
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

    // Opens fileName in openMode unless a file is open, callbacks take the data
    // or no name was given (nothing is opened then); S_OK, 0x8007007B when the
    // name cannot be used, or the open's error.
    HRESULT OpenFile();
    // Starts the writer thread that drains the ring into the open file; S_OK
    // (also when it runs already, or no file is open and none is started), or
    // the error of a thread that cannot be created.
    HRESULT StartWriter();
    // OpenFile and StartWriter under one hold of the file lock, so that no
    // other thread closes the file in between. *closing is set, and nothing
    // done, while a close of the file is in progress: the caller waits for it
    // with WaitWhileClosing, holding no lock, and tries again.
    HRESULT OpenFileAndStartWriter(bool* closing);
    void WaitWhileClosing() const { closingGate.WaitForNoClose(); }
    // Marks a Pause waiting to open the file for its extent: appends wait for it.
    class CPendingOpen {
    public:
        explicit CPendingOpen(CDump* dump) : dump(dump) { dump->closingGate.OpenerArrives(); }
        ~CPendingOpen() { dump->closingGate.OpenerLeaves(); }
        CPendingOpen(const CPendingOpen&) = delete;
        CPendingOpen& operator=(const CPendingOpen&) = delete;

    private:
        CDump* const dump;
    };
    // Stops the ring, lets the writer drain it and waits for the thread; S_OK.
    // Returns at once when no writer runs. A writer that completes no write for
    // 10 s has its pending write cancelled, and what it has not written counts
    // as failed writes.
    HRESULT StopWriter();
    bool WriterRunning() const { return writerThread.load(std::memory_order_acquire) != nullptr; }

    // Copies a payload of any size into the ring, waiting for space; bytes are
    // dropped while no writer runs or the ring is stopped. S_OK.
    HRESULT QueueData(const BYTE* bytes, int length);

    // Counts n bytes, applies the size limit and writes them to the file,
    // posting the failure notices; S_OK, E_FAIL when refused, or the error.
    HRESULT WriteFileData(const BYTE* bytes, int n);
    // Flushes and closes the file, showing a box for each failure; S_OK, the
    // flush's error, E_FAIL when closing failed, VFW_E_NOT_STOPPED while a
    // writer runs (also after a callback was installed during its run).
    STDMETHODIMP CloseFile() override;
    // Writes n bytes at the end of the file after a run and closes it; S_OK,
    // 0x8007007B when there is no usable name, E_FAIL after a failed write,
    // E_INVALIDARG, E_POINTER, VFW_E_NOT_STOPPED, the write's error, or the
    // flush's or close's failure after a write that succeeded.
    STDMETHODIMP AppendData(const BYTE* bytes, LONG n) override;

    // Hands one received sample to the first installed callback, or to the
    // ring; called under receiveLock. S_OK, E_FAIL when a callback refused it;
    // a sample whose buffer is null (E_POINTER) or whose length lies outside
    // 0..GetSize (E_INVALIDARG, VFW_E_BUFFER_OVERFLOW) is refused unread.
    HRESULT DeliverSample(IMediaSample* sample, BYTE* data, REFERENCE_TIME time, BOOL syncPoint);
    // Calls every installed callback with the end of the stream, once per
    // stream and never nested; S_OK. endNoticeSent is cleared when a stream
    // starts: the filter leaves the stopped state, or a flush ends.
    HRESULT SendEndNotice();

    CDumpFilter* filter = nullptr;
    CDumpInputPin* inputPin = nullptr;
    CCritSec filterLock{"filter", kRankFilter};
    CCritSec receiveLock{"receive", kRankReceive};
    CPosPassThru* positionPassThru = nullptr;
    std::atomic<HANDLE> fileHandle{INVALID_HANDLE_VALUE};
    CFileName fileName;
    std::atomic<bool> endNoticeSent{false};
    std::atomic<HWND> failureWindow{nullptr};
    std::atomic<UINT> failureMessage{0};
    std::atomic<bool> sizeLimitReported{false};
    std::atomic<UINT> sizeLimitMessage{0};
    std::atomic<HWND> sizeLimitWindow{nullptr};
    std::atomic<LONGLONG> sizeLimit{0};
    std::atomic<LONGLONG> bytesWritten{0};
    std::atomic<bool> writeFailed{false};
    std::atomic<LONG> runState{0};
    std::atomic<HWND> errorWindow{nullptr};
    std::atomic<LONG> errorId{0};
    std::atomic<LONG> openMode{0};
    CCallbackSlot<BufferCallback> bufferCallback;
    CCallbackSlot<TimedBufferCallback> timedCallback;
    std::atomic<bool> callbackMode{false};
    std::atomic<LONG> mpegEndCodes{0};
    std::atomic<bool> seenSequenceHeader{false};
    std::atomic<LONG> framedOutput{0};
    CCallbackSlot<SampleCallback> sampleCallback;
    CCallbackSlot<FlaggedBufferCallback> flaggedCallback;
    CDumpRing ring;
    // Null while no writer thread runs.
    std::atomic<HANDLE> writerThread{nullptr};
    // Pieces the writer has finished writing, successfully or not: its progress.
    std::atomic<LONGLONG> writerProgress{0};
    // Set when a stop gave up on a stalled writer: its remaining writes fail at once.
    std::atomic<bool> drainCancelled{false};

private:
    // The seeking pass-through, made on the first request for it under its own lock.
    HRESULT QueryPositionPassThru(REFIID riid, void** ppv);
    CCritSec passThruLock{"seeking pass-through", kRankPassThru};
    // Stores the pair and switches callback mode on for good with a function.
    template <typename Function>
    HRESULT InstallCallback(CCallbackSlot<Function>& slot, void* context, Function function);

    static DWORD WINAPI WriterRoutine(LPVOID dump);
    void DrainRing();
    // Waits for the ring's done event, giving up on a writer that makes no progress.
    void WaitForDrain(HANDLE thread);
    // Waits, holding no lock, until no close is in progress and no Pause waits to open, and
    // returns holding the file lock.
    void LockFileOutsideClose();

    // Orders the file handle's changes against the start of a writer, so that
    // no writer is started on a handle that is being closed. Taken after the
    // filter lock, never held while anything else is taken, a box is shown or
    // a file is flushed.
    CCritSec fileLock{"file", kRankOutput};
    CClosingGate closingGate;
};
