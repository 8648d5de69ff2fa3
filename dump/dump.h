#pragma once

#include "baseclasses/critsec.h"
#include "baseclasses/unknown.h"
#include "delivery/callback_slot.h"
#include "dump/file_name.h"
#include "include/vxdump.h"
#include "output/ring_buffer.h"

#include <windows.h>
#include <strmif.h>

#include <atomic>

class CDumpFilter;
class CDumpInputPin;
class CPosPassThru;

using CDumpRing = CRingBuff<unsigned char*, long, 2097152>;

// The dump object: every setting, counter and flag of the filter, the output
// file and the ring that feeds it. Fields that the host's threads, the graph's
// control thread, the streaming thread and the writer thread share without a
// lock are atomics; the others are written before they are shared or under
// one of the two locks.
class CDump : public CUnknown {
public:
    // Stores E_OUTOFMEMORY in *result when the ring's memory cannot be had.
    CDump(LPUNKNOWN outer, HRESULT* result);
    ~CDump() override;

    // Opens fileName in openMode unless a file is open or callbacks take the
    // data; S_OK, 123 when there is no usable name, or the open's error.
    HRESULT OpenFile();
    // Starts the writer thread that drains the ring into the file; S_OK.
    HRESULT StartWriter();
    // Stops the ring, lets the writer drain it and waits for the thread; S_OK.
    // Returns at once when no writer runs.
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
    // writer runs.
    HRESULT STDMETHODCALLTYPE CloseFile();
    // Writes n bytes at the end of the file after a run and closes it; S_OK,
    // 123 when there is no usable name, E_FAIL after a failed write,
    // E_INVALIDARG, E_POINTER, VFW_E_NOT_STOPPED, or the error.
    HRESULT STDMETHODCALLTYPE AppendData(const BYTE* bytes, LONG n);

    // Hands one received sample to the first installed callback, or to the
    // ring; called under receiveLock. S_OK, or E_FAIL when a callback refused it.
    HRESULT DeliverSample(IMediaSample* sample, BYTE* data, REFERENCE_TIME time, BOOL syncPoint);
    // Calls every installed callback with the end of the stream, once per run; S_OK.
    HRESULT SendEndNotice();

    CDumpFilter* filter = nullptr;
    CDumpInputPin* inputPin = nullptr;
    CCritSec filterLock;
    CCritSec receiveLock;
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

private:
    static DWORD WINAPI WriterRoutine(LPVOID dump);
    void DrainRing();

    // Orders the file handle's changes against the start of a writer, so that
    // no writer is started on a handle that is being closed. Taken after the
    // filter lock, never held while anything else is taken or a box is shown.
    CCritSec fileLock;
};
