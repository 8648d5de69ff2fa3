#include "output/output.h"

#include "baseclasses/lock_order.h"
#include "baseclasses/waits.h"
#include "output/failure_result.h"

#include <vfwmsgs.h>

#include <new>
#include <utility>

namespace {

// A missing name, or one that does not fit MAX_PATH with its terminator: an HRESULT, as the
// plain code would read as success to SUCCEEDED().
constexpr HRESULT kNoUsableName = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);

// The workers' stack: they call the file system and post messages, nothing deep.
constexpr SIZE_T kWorkerStack = 64 * 1024;

COperationRef MakeOperation(COperation::Job job) {
    try {
        return std::make_shared<COperation>(job);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Waits for a worker's thread that has let the output go, and so has only to return.
void JoinRetired(const COperationRef& retired) {
    if (retired && retired->thread) {
        WaitForObject(retired->thread, INFINITE, "wait for a retired worker's thread");
    }
}

} // namespace

COutput::COutput(const COutputSettings& settings, const void* producerLock,
                 COutputListener& listener)
    : settings(settings), listener(listener) {
    ring.SetProducerLock(producerLock);
}

COutput::~COutput() {
    WaitFor(EndRun());
    Close();
    if (IsOpen()) {
        // No worker could be made: closed here, the one close that no worker bounds.
        COperation closing(Job::Close);
        CloseJob(closing);
        ReportClose(closing.closed);
    }
    JoinRetired(lastWorker);
}

template <typename Done> void COutput::Await(Done done) {
    while (!done()) {
        stateLock.Sleep(changed, WatchWorker());
    }
}

DWORD COutput::WatchWorker() {
    const DWORD left = clock.MsUntilStall();
    if (left == 0 && owner && owner->thread) {
        CancelSynchronousIo(owner->thread);
    }
    return left != 0 ? left : CStallClock::kCancelAgainMs;
}

template <typename Decide>
COperationRef COutput::Claim(Job job, HRESULT whileRunning, Decide decide, HRESULT* answer) {
    COperationRef operation = MakeOperation(job);
    if (!operation) {
        *answer = E_OUTOFMEMORY;
        return nullptr;
    }
    CSlimExclusive guard(&stateLock);
    Await([this]() REQUIRES(stateLock) { return runOn || !owner; });
    if (runOn) {
        *answer = whileRunning;
        return nullptr;
    }
    if (decide(*operation, answer)) {
        return nullptr;
    }
    owner = operation;
    runOn = job == Job::Run;
    return operation;
}

bool COutput::Spawn(const COperationRef& operation) {
    COperationRef retired;
    {
        CSlimExclusive guard(&stateLock);
        retired = std::exchange(lastWorker, operation);
    }
    JoinRetired(retired);
    operation->output = this;
    LockOrderBlockingCall("CreateThread");
    const HANDLE thread = CreateThread(nullptr, kWorkerStack, WorkerRoutine, operation.get(),
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    CSlimExclusive guard(&stateLock);
    if (!thread) {
        // Retired as its worker would have: a Stop that came since the claim waits for it.
        runOn = false;
        Retire(*operation);
        return false;
    }
    operation->thread = thread;
    return true;
}

void COutput::WaitFor(const COperationRef& operation) {
    if (!operation) {
        return;
    }
    CSlimExclusive guard(&stateLock);
    Await([&] { return operation->ended; });
}

DWORD WINAPI COutput::WorkerRoutine(LPVOID start) {
    COperation& operation = *static_cast<COperation*>(start);
    COutput& output = *operation.output;
    // A new worker's calls are tried afresh: a cancel ended its predecessor's only.
    output.callsEnded.store(false);
    switch (operation.job) {
    case Job::Run:
        output.RunJob(operation);
        break;
    case Job::Close:
        output.CloseJob(operation);
        break;
    case Job::Append:
        output.AppendJob(operation);
        break;
    }
    CSlimExclusive guard(&output.stateLock);
    output.Retire(operation);
    return 0;
}

void COutput::Retire(COperation& operation) {
    operation.answered = true;
    operation.ended = true;
    owner.reset();
    WakeAllConditionVariable(&changed);
}

bool COutput::Running() const {
    CSlimShared guard(&stateLock);
    return runOn;
}

DWORD COutput::WriterThreadId() const {
    CSlimShared guard(&stateLock);
    return runOn && owner->thread ? GetThreadId(owner->thread) : 0;
}

bool COutput::LacksUsableName(const CFileName& name, COperation& operation,
                              HRESULT* refused) const {
    if (IsOpen() || name.CopyTo(operation.name, MAX_PATH)) {
        return false;
    }
    *refused = kNoUsableName;
    return true;
}

HRESULT COutput::StartRun(const CFileName& name) {
    HRESULT answer = S_OK;
    const COperationRef run = Claim(
        Job::Run, S_OK,
        [&](COperation& claimed, HRESULT* nothing) {
            // A writer without an open file would drop every byte it was given.
            if (!ring.IsUsable() || (!IsOpen() && !name.IsSet())) {
                *nothing = S_OK;
                return true;
            }
            if (LacksUsableName(name, claimed, nothing)) {
                return true;
            }
            // No worker owns the output, so neither side uses the ring while it is committed.
            *nothing = E_OUTOFMEMORY;
            return !ring.Commit();
        },
        &answer);
    if (!run) {
        return answer;
    }
    if (!Spawn(run)) {
        return E_OUTOFMEMORY;
    }
    CSlimExclusive guard(&stateLock);
    Await([&] { return run->answered; });
    return run->result;
}

bool COutput::NeedsRun(const CFileName& name) const {
    CSlimShared guard(&stateLock);
    return !runOn && ring.IsUsable() && (IsOpen() || name.IsSet());
}

COperationRef COutput::EndRun() {
    CSlimExclusive guard(&stateLock);
    if (!runOn) {
        return nullptr;
    }
    runOn = false;
    // Only a writer past its open reads the ring, and so finds the stop and clears it.
    if (takesData.exchange(false)) {
        ring.Stop();
    }
    WakeAllConditionVariable(&changed);
    return owner;
}

void COutput::RunJob(COperation& run) {
    if (!IsOpen()) {
        const LONG mode = settings.openMode.load();
        const HANDLE opened =
            OpenNamedFile(run.name, mode == 1 ? CREATE_ALWAYS : OPEN_ALWAYS, clock, &run.result);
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
    bool writes = false;
    {
        CSlimExclusive guard(&stateLock);
        // A run whose open failed, or that a Stop ended before its open was done, undoes
        // itself: nothing was queued and the ring was not stopped.
        writes = SUCCEEDED(run.result) && runOn;
        if (writes) {
            takesData.store(true);
        } else {
            runOn = false;
        }
        run.answered = true;
        WakeAllConditionVariable(&changed);
    }
    if (writes) {
        DrainRing();
    }
}

template <typename Decide> HRESULT COutput::Finish(Job job, Decide decide) {
    HRESULT answer = S_OK;
    const COperationRef operation = Claim(job, VFW_E_NOT_STOPPED, decide, &answer);
    if (!operation) {
        return answer;
    }
    if (!Spawn(operation)) {
        return E_OUTOFMEMORY;
    }
    WaitFor(operation);
    // Nothing was closed when a reopen failed: no box then.
    const HRESULT closed = ReportClose(operation->closed);
    return FAILED(operation->result) ? operation->result : closed;
}

HRESULT COutput::Close() {
    return Finish(Job::Close, [this](COperation&, HRESULT* nothing) {
        *nothing = S_OK;
        return !IsOpen();
    });
}

void COutput::CloseJob(COperation& closing) {
    closing.result = firstFailure.load();
    closing.closed = FlushAndClose(file.exchange(INVALID_HANDLE_VALUE), clock, callsEnded);
}

HRESULT COutput::Append(const CFileName& name, const BYTE* bytes, int n) {
    return Finish(Job::Append, [&](COperation& append, HRESULT* refused) {
        if (writeFailed.load()) {
            *refused = E_FAIL;
            return true;
        }
        append.bytes = bytes;
        append.length = n;
        return LacksUsableName(name, append, refused);
    });
}

void COutput::AppendJob(COperation& append) {
    HANDLE target = file.load();
    if (target == INVALID_HANDLE_VALUE) {
        target = OpenNamedFile(append.name, OPEN_EXISTING, clock, &append.result);
        if (target == INVALID_HANDLE_VALUE) {
            return;
        }
        MoveToEnd(target);
        file.store(target);
    }
    append.result = WriteFileData(append.bytes, append.length);
    append.closed = FlushAndClose(file.exchange(INVALID_HANDLE_VALUE), clock, callsEnded);
}
