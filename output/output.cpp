/*
 * Moves the work on the output file to worker threads, of which one at a time owns the output: a
 * run that opens the file and drains the ring, a close, or an append. The caller describes the job
 * in a work order on its own stack, Launch claims the output under stateLock, and waits go through
 * WaitBounded, which cancels a stalled call. StartRun waits only for the open, while Close and
 * Append wait for the whole job and then report on the calling thread. EndRun has to come before
 * Close or Append, which answer VFW_E_NOT_STOPPED during a run.
 */
#include "output/output.h"

#include "baseclasses/lock_order.h"
#include "output/failure_result.h"

#include <vfwmsgs.h>

#include <new>

namespace {

// A missing name, or one that does not fit MAX_PATH with its terminator: an HRESULT, as the
// plain code would read as success to SUCCEEDED().
constexpr HRESULT kNoUsableName = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);

} // namespace

// openDone resets itself when a wait on it succeeds, so one event serves run after run. Its
// creation can fail; StartRun checks for that.
COutput::COutput(const COutputSettings& settings, const void* producerLock,
                 COutputListener& listener)
    : settings(settings), listener(listener),
      openDone(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    ring.SetProducerLock(producerLock);
}

COutput::~COutput() {
    EndRun();
    // The worker uses this object and signals openDone, so it must have ended before the event is
    // closed.
    WaitIdle();
    if (openDone) {
        CloseHandle(openDone);
    }
}

DWORD WINAPI COutput::WorkerRoutine(LPVOID start) {
    CWorkOrder& order = *static_cast<CWorkOrder*>(start);
    switch (order.job) {
    case Job::Run:
        order.output->RunJob(order);
        break;
    case Job::Close:
        order.output->CloseJob(order);
        break;
    case Job::Append:
        order.output->AppendJob(order);
        break;
    case Job::None:
        break;
    }
    // The order is not touched after its job returns: for a run, StartRun may have left the stack
    // frame that holds it.
    return 0;
}

// Returns the started worker, or null with *answer set when there is nothing to wait for. With an
// idle output the first pass finds no thread and creates one suspended, and the second claims the
// output with it. The state may have changed in between, so running, worker and decide are all
// checked again under the lock.
template <typename Decide>
COutput::CThread COutput::Launch(CWorkOrder& order, HRESULT whileRunning, Decide decide,
                                 HRESULT* answer) {
    *answer = S_OK;
    CThread thread;
    DWORD threadId = 0;
    for (;;) {
        CThread busy;
        bool answered = false;
        bool claimed = false;
        {
            CSlimExclusive guard(&stateLock);
            if (running.load()) {
                *answer = whileRunning;
                answered = true;
            } else if (worker) {
                // Copied here and waited for below, once stateLock is released, because WaitFor
                // takes that lock itself.
                busy = worker;
            } else if (decide(answer)) {
                answered = true;
            } else if (thread) {
                worker = thread;
                workerId = threadId;
                workerRuns = order.job == Job::Run;
                // Cleared with the claim, so that giving up on the previous worker does not abort
                // this one's writes.
                givenUp.store(false);
                running.store(order.job == Job::Run);
                claimed = true;
            }
        }
        if (claimed) {
            ResumeThread(thread->get());
            return thread;
        }
        if (answered) {
            if (thread) {
                // Made for nothing: it returns as soon as it starts.
                order.job = Job::None;
                ResumeThread(thread->get());
                LockOrderBlockingCall("wait for an unused worker");
                // The unused thread still reads the order on the caller's stack, so the caller
                // cannot return before it ends.
                WaitForSingleObject(thread->get(), INFINITE);
            }
            return nullptr;
        }
        if (busy) {
            WaitFor(busy);
            continue;
        }
        // Made before the output is owned, so that no lock is held across the creation; it
        // starts once it owns the output. Its holder first, so that no thread is made that
        // nobody could hold.
        try {
            thread = std::make_shared<CWorkerThread>();
        } catch (const std::bad_alloc&) {
            *answer = E_OUTOFMEMORY;
            return nullptr;
        }
        LockOrderBlockingCall("CreateThread");
        const HANDLE created =
            CreateThread(nullptr, 0, WorkerRoutine, &order, CREATE_SUSPENDED, &threadId);
        if (!created) {
            *answer = FailureResult(GetLastError());
            return nullptr;
        }
        thread->Own(created);
    }
}

// Waits for object, which is the thread itself or an event it sets, and cancels that thread's
// blocked call once the clock reports a stall.
void COutput::WaitBounded(HANDLE object, HANDLE thread) {
    bool gaveUp = false;
    for (;;) {
        LockOrderBlockingCall("wait for the output's worker");
        const DWORD wait = gaveUp ? CStallClock::kCancelAgainMs : clock.MsUntilStall();
        if (WaitForSingleObject(object, wait) != WAIT_TIMEOUT) {
            return;
        }
        // The time is asked again after the timeout, since the worker may have finished the call
        // that was timed and begun another. Once given up, the cancel is repeated every
        // kCancelAgainMs, as one cancel reaches only a call that is pending at that moment.
        if (gaveUp || clock.MsUntilStall() == 0) {
            GiveUp(thread);
            gaveUp = true;
        }
    }
}

void COutput::GiveUp(HANDLE thread) {
    // The flag goes first: a worker whose call comes back cancelled must already find it set, or
    // it would try the next write.
    givenUp.store(true);
    CancelSynchronousIo(thread);
}

void COutput::WaitFor(const CThread& thread) {
    if (!thread) {
        return;
    }
    WaitBounded(thread->get(), thread->get());
    CSlimExclusive guard(&stateLock);
    // Several callers may wait for the same worker; one that wakes late must not clear a newer
    // worker that has claimed the output since.
    if (worker == thread) {
        worker.reset();
        workerId = 0;
    }
}

// Loops because another worker may have claimed the output while the last one was waited for.
void COutput::WaitIdle() {
    for (;;) {
        CThread current;
        {
            CSlimShared guard(&stateLock);
            current = worker;
        }
        if (!current) {
            return;
        }
        WaitFor(current);
    }
}

DWORD COutput::WriterThreadId() const {
    CSlimShared guard(&stateLock);
    return running.load() ? workerId : 0;
}

// Also fills order.name, which the worker opens later. An output that is already open needs no
// name and leaves it unfilled.
bool COutput::LacksUsableName(const CFileName& name, CWorkOrder& order, HRESULT* refused) const {
    if (IsOpen() || name.CopyTo(order.name, MAX_PATH)) {
        return false;
    }
    *refused = kNoUsableName;
    return true;
}

HRESULT COutput::StartRun(const CFileName& name) {
    if (!openDone) {
        return E_OUTOFMEMORY;
    }
    CWorkOrder order{this, Job::Run};
    order.opened = openDone;
    HRESULT answer = S_OK;
    const CThread thread = Launch(
        order, S_OK,
        [&](HRESULT* nothing) {
            // A writer without an open file would drop every byte it was given.
            if (!ring.IsUsable() || (!IsOpen() && !name.IsSet())) {
                *nothing = S_OK;
                return true;
            }
            return LacksUsableName(name, order, nothing);
        },
        &answer);
    if (!thread) {
        return answer;
    }
    WaitBounded(openDone, thread->get());
    if (FAILED(order.result)) {
        // Cleared before the wait, so that a failed open does not leave the output looking like a
        // run in progress.
        running.store(false);
        WaitFor(thread);
    }
    return order.result;
}

// Mirrors the conditions under which StartRun would start a writer, without taking the lock.
bool COutput::NeedsRun(const CFileName& name) const {
    return !running.load() && ring.IsUsable() && (IsOpen() || name.IsSet());
}

COutputWorker COutput::EndRun() {
    // The exchange lets just one of several callers stop the ring. The returned worker may still
    // be draining; the caller can wait for it.
    if (running.exchange(false)) {
        // The writer leaves WaitRead once the ring is stopped and finds the stop at its end.
        ring.Stop();
    }
    CSlimShared guard(&stateLock);
    return workerRuns ? worker : nullptr;
}

void COutput::RunJob(CWorkOrder& order) {
    if (!IsOpen()) {
        // Mode 1 empties an existing file and mode 2 goes on at its end. Other values write from
        // the start over the old content: 100 bytes into a 300-byte file leave its last 200 as
        // they were.
        const LONG mode = settings.openMode.load();
        const HANDLE opened = OpenNamedFile(order.name, mode == 1 ? CREATE_ALWAYS : OPEN_ALWAYS,
                                            clock, &order.result);
        if (opened != INVALID_HANDLE_VALUE) {
            if (mode == 2) {
                MoveToEnd(opened);
            }
            writeFailed.store(false);
            firstFailure.store(S_OK);
            bytesWritten.store(0);
            file.store(opened);
        }
    }
    // Read before the event is set, because StartRun may return as soon as it is signalled, and
    // the order goes with it.
    const bool open = SUCCEEDED(order.result);
    SetEvent(order.opened);
    if (open) {
        DrainRing();
    }
}

template <typename Decide> HRESULT COutput::FinishingWith(CWorkOrder& order, Decide decide) {
    HRESULT answer = S_OK;
    const CThread thread = Launch(order, VFW_E_NOT_STOPPED, decide, &answer);
    if (!thread) {
        return answer;
    }
    // The order is on the caller's stack, and its results are complete only when the worker has
    // ended.
    WaitFor(thread);
    // Nothing was closed when a reopen failed: no box then.
    const HRESULT closed = ReportClose(order.closed);
    return FAILED(order.result) ? order.result : closed;
}

HRESULT COutput::Close() {
    CWorkOrder order{this, Job::Close};
    return FinishingWith(order, [this](HRESULT* nothing) {
        *nothing = S_OK;
        return !IsOpen();
    });
}

void COutput::CloseJob(CWorkOrder& order) {
    // A failure kept from the run becomes the result of Close, ahead of what flushing and closing
    // report.
    order.result = firstFailure.load();
    order.closed = FlushAndClose(file.exchange(INVALID_HANDLE_VALUE), clock, givenUp);
}

HRESULT COutput::Append(const CFileName& name, const BYTE* bytes, int n) {
    CWorkOrder order{this, Job::Append};
    // Only the pointer is handed over; the caller's buffer stays valid because FinishingWith
    // returns after the worker has ended.
    order.bytes = bytes;
    order.length = n;
    return FinishingWith(order, [&](HRESULT* refused) {
        if (writeFailed.load()) {
            *refused = E_FAIL;
            return true;
        }
        return LacksUsableName(name, order, refused);
    });
}

void COutput::AppendJob(CWorkOrder& order) {
    HANDLE target = file.load();
    if (target == INVALID_HANDLE_VALUE) {
        // OPEN_EXISTING, so that an append never creates the file: one deleted since the run gives
        // an error.
        target = OpenNamedFile(order.name, OPEN_EXISTING, clock, &order.result);
        if (target == INVALID_HANDLE_VALUE) {
            return;
        }
        MoveToEnd(target);
        file.store(target);
    }
    order.result = WriteFileData(order.bytes, order.length);
    // Closed after a failed write too; the write's error still wins in FinishingWith.
    order.closed = FlushAndClose(file.exchange(INVALID_HANDLE_VALUE), clock, givenUp);
}
