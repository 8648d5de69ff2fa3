#pragma once

#include "baseclasses/slim_lock.h"
#include "output/file_calls.h"
#include "output/file_name.h"
#include "output/output_settings.h"
#include "output/ring_buffer.h"
#include "output/stall_rule.h"

#include <windows.h>

#include <atomic>
#include <memory>

using CDumpRing = CRingBuff<unsigned char*, long, 2097152>;
// A worker thread's handle, closed when the last one who may wait for the thread lets it go.
class CWorkerThread {
public:
    CWorkerThread() = default;
    ~CWorkerThread() {
        if (handle) {
            CloseHandle(handle);
        }
    }
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    HANDLE get() const { return handle; }
    void Own(HANDLE thread) { handle = thread; }

private:
    HANDLE handle = nullptr;
};
using COutputWorker = std::shared_ptr<CWorkerThread>;

// Told of the first failed write of each run, on the writer thread and holding no lock: hosts
// without a window for the notices learn of it this way.
class COutputListener {
public:
    virtual void RunWriteFailed(HRESULT failure) = 0;

protected:
    ~COutputListener() = default;
};

// The output file and all that touches it: the handle, the ring that feeds it, the counters of
// what was offered and whether a write failed, and the stall rule.
//
// The output has one owner at a time, its worker: the writer thread of a run, or a short-lived
// thread that closes the file or appends to it. Only the worker calls the file system on the
// file. Callers ask for an operation and wait for the worker holding no lock; every such wait,
// and the streaming thread's wait for ring space, is bounded by the stall rule: a call on the
// file pending for CStallClock::kStallMs is cancelled, the worker's remaining writes fail at
// once with ERROR_OPERATION_ABORTED, and the wait ends with the worker.
class COutput {
public:
    // producerLock: the lock that the streaming thread holds while it queues.
    COutput(const COutputSettings& settings, const void* producerLock, COutputListener& listener);
    // Ends a run and waits for the worker.
    ~COutput();
    COutput(const COutput&) = delete;
    COutput& operator=(const COutput&) = delete;

    // A ring without its memory or events takes no run.
    bool IsUsable() const { return ring.IsUsable(); }

    // Starts a run: a writer that opens the file unless it is open (a new file in open mode 1,
    // at the end of any existing one in mode 2) and drains the ring into it. Waits, holding no
    // lock, for an earlier worker to end and for the open. S_OK also when a run is on or there
    // is nothing to open (no name, no open file); 0x8007007B for a name that cannot be used;
    // the open's error, or the error of a thread that cannot be made, with nothing changed.
    HRESULT StartRun(const CFileName& name);
    // True when a Pause must start a run: none is on and there is a file to write to.
    bool NeedsRun(const CFileName& name) const;
    // Stops the ring: the writer writes what is queued and ends on its own. Waits for nothing;
    // gives the writer, still draining or not, for WaitFor: null when no run's worker owns the
    // output (a close or an append is not the run's).
    COutputWorker EndRun();
    // Returns, holding no lock, once `worker` has ended (and was let go of).
    void WaitFor(const COutputWorker& worker);
    // Returns, holding no lock, once no worker owns the output.
    void WaitIdle();

    bool Running() const { return running.load(); }
    // The writer thread of the run that is on, 0 when none is.
    DWORD WriterThreadId() const;
    // Whether the streaming thread's payloads are taken: a run is on and no write has failed.
    bool TakesData() const { return running.load() && !writeFailed.load(); }
    // The streaming thread's copy of a payload into the ring, waiting for space while the
    // writer keeps writing; dropped while no run is on.
    void Queue(const BYTE* bytes, int length);

    // Flushes and closes the file, showing a box for each failure on the calling thread; S_OK
    // (also when it is closed), the first failed write's error since the file was opened (the
    // file is short), else the flush's error, E_FAIL when closing failed; or VFW_E_NOT_STOPPED
    // while a run is on.
    HRESULT Close();
    // Writes n bytes at the end of the file, reopening it by name when it is closed, then
    // closes it; S_OK, VFW_E_NOT_STOPPED while a run is on, E_FAIL after a failed write,
    // 0x8007007B when there is no usable name, the open's or the write's error, or the close's
    // result after a write that succeeded.
    HRESULT Append(const CFileName& name, const BYTE* bytes, int n);

    bool IsOpen() const { return file.load() != INVALID_HANDLE_VALUE; }
    bool WriteFailed() const { return writeFailed.load(); }
    // Every byte offered to the file since it was opened: written, refused or failed.
    LONGLONG BytesWritten() const { return bytesWritten.load(); }
    // A new run from the stopped state may report the size limit again.
    void AllowSizeLimitNotice() { sizeLimitReported.store(false); }

private:
    // Tests reach the state below through it to set up cases that no caller makes.
    friend struct COutputTestAccess;
    enum class Job { None, Run, Close, Append };
    // One operation for a worker: what it needs and what it gives back. It lives on the stack of
    // the caller, which waits until the worker is done with it.
    struct CWorkOrder {
        CWorkOrder(COutput* output, Job job) : output(output), job(job) {}

        COutput* const output;
        Job job;
        WCHAR name[MAX_PATH] = {};
        const BYTE* bytes = nullptr;
        int length = 0;
        HRESULT result = S_OK;
        CloseOutcome closed;
        // Run: set once the open is done; the worker touches the order no more after it.
        HANDLE opened = nullptr;
    };
    using CThread = COutputWorker;

    // Makes `order`'s worker the output's owner once no other owns it, and starts it. Answers
    // instead, launching nothing, with whileRunning while a run is on, or when decide (asked
    // under the state lock while no worker owns the output) sets *answer and returns true.
    template <typename Decide>
    CThread Launch(CWorkOrder& order, HRESULT whileRunning, Decide decide, HRESULT* answer);
    // For a worker that must open the file by name: copies the name into the order, or gives
    // 0x8007007B and true when it cannot be used.
    bool LacksUsableName(const CFileName& name, CWorkOrder& order, HRESULT* refused) const;
    // A close or an append: launched as Launch says (VFW_E_NOT_STOPPED while a run is on),
    // waited for, and answered with the job's result, else the close's.
    template <typename Decide> HRESULT FinishingWith(CWorkOrder& order, Decide decide);
    static DWORD WINAPI WorkerRoutine(LPVOID order);
    void RunJob(CWorkOrder& order);
    void CloseJob(CWorkOrder& order);
    void AppendJob(CWorkOrder& order);
    // The writer's loop: full pieces until the ring is stopped, then what is left.
    void DrainRing();
    // Counts n bytes, applies the size limit and writes them, posting the failure notices;
    // S_OK, E_FAIL when refused, or the write's error.
    HRESULT WriteFileData(const BYTE* bytes, int n);

    // Waits for `object` holding no lock, cancelling the worker's pending call when it stalls.
    void WaitBounded(HANDLE object, HANDLE worker);
    void GiveUp(HANDLE worker);
    // The streaming thread's look at the writer while it waits for space: gives up on a
    // stalled writer, and says how long to sleep before looking again.
    DWORD WatchWriter();

    const COutputSettings& settings;
    COutputListener& listener;
    CDumpRing ring;
    CStallClock clock;
    // Signalled by a run's worker once its open is done.
    const HANDLE openDone;

    // The owner. Changed under the state lock by the launch and the reaping of a worker only;
    // the lock is never held across anything that waits.
    mutable CSlimLock stateLock{"output", kRankOutput};
    CThread worker;
    DWORD workerId = 0;
    // Whether the worker is a run's writer.
    bool workerRuns = false;

    // Set at the launch of a run's worker, cleared by EndRun or a failed open: Queue drops
    // payloads while it is clear.
    std::atomic<bool> running{false};
    // Written only by the worker that owns the output, or by tests while none does.
    std::atomic<HANDLE> file{INVALID_HANDLE_VALUE};
    // Set when a waiter gave up on the present worker; cleared at each launch.
    std::atomic<bool> givenUp{false};
    std::atomic<LONGLONG> bytesWritten{0};
    std::atomic<bool> writeFailed{false};
    // The first failed write's error since the file was opened, S_OK while none failed.
    std::atomic<HRESULT> firstFailure{S_OK};
    // Every failed write so far: the writer tells a run's first one by its change.
    std::atomic<LONG> failedWrites{0};
    std::atomic<bool> sizeLimitReported{false};
};
