#pragma once

#include "baseclasses/slim_lock.h"
#include "baseclasses/thread_annotations.h"
#include "output/file_calls.h"
#include "output/file_name.h"
#include "output/output_settings.h"
#include "output/ring_buffer.h"
#include "output/stall_rule.h"

#include <windows.h>

#include <atomic>
#include <memory>

// The writer's pieces (the size limit counts them), which are the ring's reads.
constexpr int kWriterPiece = 131072;
using CDumpRing = CRingBuff<unsigned char*, long, 2097152, kWriterPiece>;

// Told of the first failed write of each run, on the writer thread and holding no lock: hosts
// without a window for the notices learn of it this way.
class COutputListener {
public:
    virtual void RunWriteFailed(HRESULT failure) = 0;

protected:
    ~COutputListener() = default;
};

class COutput;

// One operation on the output (a run, a close, an append) and its answer. Shared by the caller
// that asked for it and the output while its worker owns the output, so that neither can outlive
// the other's use of it; only its own worker answers it.
struct COperation {
    enum class Job { Run, Close, Append };
    explicit COperation(Job job) : job(job) {}
    ~COperation() {
        if (thread) {
            CloseHandle(thread);
        }
    }
    COperation(const COperation&) = delete;
    COperation& operator=(const COperation&) = delete;

    const Job job;
    // Set before its worker is made.
    COutput* output = nullptr;
    WCHAR name[MAX_PATH] = {};
    const BYTE* bytes = nullptr;
    int length = 0;
    // Written by the worker before it answers, read by the caller once it is answered.
    HRESULT result = S_OK;
    CloseOutcome closed;
    // Under the output's state lock (its own, so not annotated here). answered: result is final
    // (a run's open is done); ended: the worker has let the output go.
    HANDLE thread = nullptr;
    bool answered = false;
    bool ended = false;
};
using COperationRef = std::shared_ptr<COperation>;

// The output file and all that touches it: the handle, the ring that feeds it, the counters of
// what was offered and whether a write failed, and the stall rule.
//
// The output has one owner at a time, the worker of one operation: the writer thread of a run,
// or a thread that closes the file or appends to it. Only the owner calls the file system on the
// file. A caller claims the output for its operation, makes the worker, and waits holding no
// lock for its own operation's answer; every wait (also the streaming thread's wait for ring
// space) follows one rule, WatchWorker: a call on the file pending for CStallClock::kStallMs is
// cancelled, and the worker's remaining writes then fail at once with ERROR_OPERATION_ABORTED.
class COutput {
public:
    // producerLock: the lock that the streaming thread holds while it queues.
    COutput(const COutputSettings& settings, const void* producerLock, COutputListener& listener);
    // Ends a run, waits for the worker and closes the file: on this thread, unbounded, when no
    // worker can be made.
    ~COutput();
    COutput(const COutput&) = delete;
    COutput& operator=(const COutput&) = delete;

    // A ring without its address space takes no run; the first file run commits its memory.
    bool IsUsable() const { return ring.IsUsable(); }

    // Starts a run: a writer that opens the file unless it is open (a new file in open mode 1,
    // at the end of any existing one in mode 2) and drains the ring into it. Waits, holding no
    // lock, for an earlier worker to end and for this run's open. S_OK also when a run is on or
    // there is nothing to open (no name, no open file); 0x8007007B for a name that cannot be
    // used; E_OUTOFMEMORY when the ring's memory cannot be committed or no worker can be made;
    // or the open's error, with nothing changed.
    HRESULT StartRun(const CFileName& name) EXCLUDES(stateLock);
    // True when a Pause must start a run: none is on and there is a file to write to.
    bool NeedsRun(const CFileName& name) const EXCLUDES(stateLock);
    // Ends the run: a writer past its open writes what is queued and ends on its own; a run
    // still opening undoes itself once the open is done. Waits for nothing; gives the run's
    // operation for WaitFor, null when no run was on.
    COperationRef EndRun() EXCLUDES(stateLock);
    // Returns, holding no lock, once `operation`'s worker let the output go; at once for null.
    void WaitFor(const COperationRef& operation) EXCLUDES(stateLock);

    bool Running() const EXCLUDES(stateLock);
    // The writer thread of the run that is on, 0 when none is.
    DWORD WriterThreadId() const EXCLUDES(stateLock);
    // Whether the streaming thread's payloads are taken: a run's writer is past its open and no
    // write has failed.
    bool TakesData() const { return takesData.load() && !writeFailed.load(); }
    // The streaming thread's copy of a payload into the ring, waiting for space while the
    // writer keeps writing; dropped unless a writer is past its open.
    void Queue(const BYTE* bytes, int length) EXCLUDES(stateLock);

    // Flushes and closes the file, showing a box for each failure on the calling thread; S_OK
    // (also when it is closed), the first failed write's error since the file was opened (the
    // file is short), else the flush's error, E_FAIL when closing failed; VFW_E_NOT_STOPPED
    // while a run is on; E_OUTOFMEMORY when no worker can be made.
    HRESULT Close() EXCLUDES(stateLock);
    // Writes n bytes at the end of the file, reopening it by name when it is closed, then
    // closes it; S_OK, VFW_E_NOT_STOPPED while a run is on, E_FAIL after a failed write,
    // 0x8007007B when there is no usable name, E_OUTOFMEMORY when no worker can be made, the
    // open's or the write's error, or the close's result after a write that succeeded.
    HRESULT Append(const CFileName& name, const BYTE* bytes, int n) EXCLUDES(stateLock);

    bool IsOpen() const { return file.load() != INVALID_HANDLE_VALUE; }
    bool WriteFailed() const { return writeFailed.load(); }
    // Every byte offered to the file since it was opened: written, refused or failed.
    LONGLONG BytesWritten() const { return bytesWritten.load(); }
    // A new run from the stopped state may report the size limit again.
    void AllowSizeLimitNotice() { sizeLimitReported.store(false); }

private:
    // Tests reach the state below through it to set up cases that no caller makes.
    friend struct COutputTestAccess;
    using Job = COperation::Job;

    // A new operation that owns the output once no worker does; null, with *answer set, when it
    // cannot be made (E_OUTOFMEMORY), a run is on (whileRunning), or decide(operation, answer),
    // asked under the state lock while no worker owns the output, says there is nothing to do.
    template <typename Decide>
    COperationRef Claim(Job job, HRESULT whileRunning, Decide decide, HRESULT* answer)
        EXCLUDES(stateLock);
    // Makes the claimed operation's worker; false, with the claim given back, when it cannot.
    bool Spawn(const COperationRef& operation) EXCLUDES(stateLock);
    // A close or an append: claimed (VFW_E_NOT_STOPPED while a run is on), made, waited for,
    // and answered with the job's result, else the close's.
    template <typename Decide> HRESULT Finish(Job job, Decide decide) EXCLUDES(stateLock);
    // For a worker that must open the file by name: copies the name into the operation, or
    // gives 0x8007007B and true when it cannot be used.
    bool LacksUsableName(const CFileName& name, COperation& operation, HRESULT* refused) const;

    static DWORD WINAPI WorkerRoutine(LPVOID operation);
    void RunJob(COperation& operation) EXCLUDES(stateLock);
    void CloseJob(COperation& operation);
    void AppendJob(COperation& operation);
    // The worker's last step: its operation answered and ended, the output let go.
    void Retire(COperation& operation) REQUIRES(stateLock);
    // The writer's loop: full pieces until the ring's stop, then the rest; it leaves it empty.
    void DrainRing();
    // Counts n bytes, applies the size limit and writes them, posting the failure notices;
    // S_OK, E_FAIL when refused, or the write's error.
    HRESULT WriteFileData(const BYTE* bytes, int n);

    // Sleeps on `changed` until done(), each sleep bounded by WatchWorker.
    template <typename Done> void Await(Done done) REQUIRES(stateLock);
    // The one rule of every wait on the output: cancels the owner's call on the file once it has
    // stalled (again at each look while it stays pending); how long to sleep until the next look.
    DWORD WatchWorker() REQUIRES(stateLock);

    const COutputSettings& settings;
    COutputListener& listener;
    CDumpRing ring;
    CStallClock clock;

    // Never held across anything that blocks; sleeps on `changed` release it.
    mutable CSlimLock stateLock{"output", kRankOutput};
    // Woken at every change of the state below.
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    // Under the state lock: the operation whose worker owns the output.
    COperationRef owner GUARDED_BY(stateLock);
    // The last worker made, whose thread the next Spawn and the destructor join.
    COperationRef lastWorker GUARDED_BY(stateLock);
    // Under the state lock: a run is claimed and not yet ended by EndRun or undone.
    bool runOn GUARDED_BY(stateLock) = false;
    // Written under the state lock, read by Queue without it: the run's writer is past its open.
    std::atomic<bool> takesData{false};

    // Written only by the worker that owns the output, or by tests while none does.
    std::atomic<HANDLE> file{INVALID_HANDLE_VALUE};
    // Written only by the owner: a call on the file was cancelled, no further one is made.
    std::atomic<bool> callsEnded{false};
    std::atomic<LONGLONG> bytesWritten{0};
    std::atomic<bool> writeFailed{false};
    // The first failed write's error since the file was opened, S_OK while none failed.
    std::atomic<HRESULT> firstFailure{S_OK};
    // Every failed write so far: the writer tells a run's first one by its change.
    std::atomic<LONG> failedWrites{0};
    std::atomic<bool> sizeLimitReported{false};
};
