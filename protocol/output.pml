/* The output's protocol (COutput): every operation is answered by its own worker.
 *
 * Bounds (common.pml, set per search by protocol/check): the first control thread makes OPS
 * calls, each a Pause, a Run or a Stop; the second OPS2, each a Pause or a Stop; the host thread makes HOST_OPS calls, each a CloseFile, an
 * AppendData or a SetFileName; the streaming thread delivers up to PIECES samples into a ring
 * of RING pieces, then its end of stream; the last Release comes after them all. At most BUDGET
 * file calls or thread creations do something else than succeed at once: a call fails, stalls
 * until it is cancelled, or completes late (the cancel does not take); a CreateThread fails.
 *
 * Checked: no invalid end state; one owner at a time, and only the owner calls the file system;
 * each waiter answered by its own operation, a Pause with its own open's result; the ring empty
 * and not stopping whenever a run is claimed and whenever its writer begins to take data; every
 * piece written by the writer of the run that queued it, in order; with -DLIVENESS, under weak
 * fairness, the last Release returns, so every Stop, CloseFile, AppendData and the release
 * itself returned. */

/* Only the owner calls the file system. */
#define OWNS(me) assert(owner == me)

#include "common.pml"

bool runOn;        /* COutput::runOn: a run is claimed and not ended */
bool takesData;    /* COutput::takesData: the run's writer is past its open */
byte owner;        /* COutput::owner: the operation whose worker owns the output */
byte lastWorker;   /* COutput::lastWorker: the last operation spawned */
byte takesRun;     /* the run whose writer takes data: the pieces carry it */

/* COperation, shared by its caller, its worker and the output's fields (owner aside, which
 * lastWorker covers): freed with its last reference, and its slot then reused. */
byte refs[MAXOP];
byte job[MAXOP];
bool answered[MAXOP];   /* COperation::answered */
bool ended[MAXOP];      /* COperation::ended */
byte result[MAXOP];     /* COperation::result */
bool opened[MAXOP];     /* the run's open is done: what a Pause's answer must come after */
bool threadEnded[MAXOP];/* the worker's thread has returned, or none was made */

inline NewOp(op, j) {
    d_step {
        op = 1;
        do
        :: refs[op] == 0 -> break
        :: else -> op++
        od;
        assert(op < MAXOP);
        refs[op] = 1;
        job[op] = j
    }
}

inline Drop(o) {
    d_step {
        refs[o]--;
        if
        :: refs[o] == 0 ->
            job[o] = NONE; answered[o] = false; ended[o] = false; result[o] = OK;
            opened[o] = false; threadEnded[o] = false
        :: else
        fi;
        o = NONE
    }
}

/* COutput::Await, holding stateLock: sleeps on `changed` until `cond`, each sleep bounded by
 * WatchWorker, which cancels the owner's call once it has stalled. */
inline Await(cond) {
    do
    :: cond -> break
    :: else ->
        Cancel(owner);   /* WatchWorker */
        UNLOCK(stateLock);
        (cond || (pending == STALL && pendingBy == owner && !cancelled));
        LOCK(stateLock)
    od
}

/* COutput::Claim: refuses while a run is on, answers without a worker when there is nothing
 * for one to do, else makes op the owner. */
inline Claim(op, whileRunning) {
    atomic {
        LOCK(stateLock);
        Await(runOn || owner == NONE);
        claimed = false;
        if
        :: runOn -> r = whileRunning
        :: !runOn && job[op] == RUN && !fileOpen && !nameSet -> r = OK
        :: !runOn && job[op] == CLOSE && !fileOpen -> r = OK
        :: !runOn && job[op] == APPEND && writeFailed -> r = WRITE_FAILED
        :: !runOn && job[op] == APPEND && !writeFailed && !fileOpen && !nameSet -> r = NO_NAME
        :: else ->
            assert(owner == NONE);
            owner = op;
            runOn = (job[op] == RUN);
            if
            :: runOn -> assert(len(ring) == 0 && !ringStopping)
            :: else
            fi;
            previous = lastWorker;   /* its reference moves to previous */
            lastWorker = op;
            refs[op]++;
            claimed = true
        fi;
        UNLOCK(stateLock)
    }
}

/* COutput::Spawn, holding no lock: joins the previous worker, then makes op's. A thread that
 * cannot be made gives the claim back and ends the operation: a Stop that took the run's
 * owner meanwhile waits for its end. */
inline Spawn(op) {
    if
    :: previous != NONE -> threadEnded[previous]; Drop(previous)
    :: else
    fi;
    if
    :: budget > 0 ->
        atomic {
            budget--;
            LOCK(stateLock);
            owner = NONE;
            if
            :: job[op] == RUN -> runOn = false
            :: else
            fi;
            answered[op] = true;
            ended[op] = true;
            threadEnded[op] = true;
            UNLOCK(stateLock);
            r = OUT_OF_MEMORY
        }
    :: atomic { refs[op]++; run Worker(op); r = OK }
    fi
}

/* COutput::EndRun: ends the run; stops the ring only for a writer past its open. */
inline EndRun(e) {
    atomic {
        LOCK(stateLock);
        e = NONE;
        if
        :: runOn ->
            runOn = false;
            if
            :: takesData -> takesData = false; ringStopping = true
            :: else
            fi;
            assert(job[owner] == RUN);
            e = owner;
            refs[e]++
        :: else
        fi;
        UNLOCK(stateLock)
    }
}

/* COutput::WaitFor: until op's worker has ended. */
inline WaitFor(op) {
    atomic {
        LOCK(stateLock);
        Await(ended[op]);
        UNLOCK(stateLock)
    }
}

/* COutput::StartRun: answers with the run's open, or without one. */
inline StartRun() {
    atomic { NewOp(op, RUN); Claim(op, OK) };
    atomic {
        if
        :: claimed -> Spawn(op)
        :: else
        fi
    };
    atomic {
        if
        :: claimed && r == OK ->
            LOCK(stateLock);
            Await(answered[op]);
            r = result[op];
            UNLOCK(stateLock);
            assert(opened[op])
        :: else
        fi;
        Drop(op)
    }
}

/* COutput::Close and COutput::Append: an operation waited for to its end. */
inline Finish(j) {
    atomic { NewOp(op, j); Claim(op, NOT_STOPPED) };
    atomic {
        if
        :: claimed -> Spawn(op)
        :: else
        fi
    };
    atomic {
        if
        :: claimed && r == OK -> WaitFor(op); r = result[op]
        :: else
        fi;
        Drop(op)
    }
}

/* COutput::WriteFileData on the worker: a write after a cancel that took fails at once. */
inline WriteFileData(me) {
    if
    :: callsEnded -> res = ABORTED
    :: else -> FileCall(res, me)
    fi;
    d_step {
        if
        :: res == ABORTED -> callsEnded = true
        :: else
        fi;
        if
        :: res != OK -> writeFailed = true
        :: else
        fi
    }
}

/* FlushAndClose on the worker: the flush is skipped once a cancel took. */
inline FlushAndClose(me) {
    if
    :: callsEnded -> res = ABORTED
    :: else -> FileCall(res, me)
    fi;
    fileOpen = false
}

/* A worker's thread: COutput::RunJob, CloseJob or AppendJob, then Retire. */
proctype Worker(byte op) {
    byte res = OK;
    byte tag;
    bool writes;
    bool callsEnded;   /* only this worker writes it */

    if
    :: job[op] == RUN ->
RunJob:
        atomic {
            if
            :: !fileOpen ->
                FileCall(res, op);
                if
                :: res == OK -> fileOpen = true; writeFailed = false
                :: else
                fi
            :: else
            fi
        };
        atomic {
            LOCK(stateLock);
            opened[op] = true;
            writes = (res == OK && runOn);
            if
            :: !writes -> runOn = false   /* undo: the ring was never stopped nor written */
            :: else ->
                assert(len(ring) == 0 && !ringStopping);
                takesData = true;
                takesRun = op
            fi;
            result[op] = res;
            answered[op] = true;
            UNLOCK(stateLock)
        };
        if
        :: writes ->
DrainRing:
            do
            :: atomic { ring?tag -> assert(tag == op); tag = NONE; WriteFileData(op) }
            :: atomic {
                len(ring) == 0 && ringStopping ->
                ringStopping = false;   /* the reset: positions 0, the stop cleared */
                break
            }
            od
        :: else
        fi
    :: job[op] == CLOSE ->
CloseJob:
        atomic { FlushAndClose(op); result[op] = res }
    :: job[op] == APPEND ->
AppendJob:
        atomic {
            if
            :: !fileOpen -> FileCall(res, op)
            :: else
            fi;
            if
            :: res == OK -> fileOpen = true
            :: else
            fi
        };
        if
        :: res == OK ->
            atomic { WriteFileData(op); result[op] = res };
            atomic {
                FlushAndClose(op);
                if
                :: result[op] == OK -> result[op] = res
                :: else
                fi
            }
        :: else -> result[op] = res
        fi
    fi;
Retire:
    atomic {
        LOCK(stateLock);
        assert(owner == op);
        answered[op] = true;
        ended[op] = true;
        owner = NONE;
        UNLOCK(stateLock);
        res = OK;
        writes = false;
        callsEnded = false
    };
    atomic { threadEnded[op] = true; Drop(op) }
}

/* The graph's control thread: CDumpFilter::Pause, Run and Stop. */
proctype Control(byte ops; bool mayRun) {
    byte n, kind, op, e, previous, r;
    bool opens, claimed;
    do
    :: atomic {
        n < ops ->
        n++;
        if
        :: kind = PAUSED
        :: mayRun -> kind = RUNNING
        :: kind = STOPPED
        fi
    };
        if
        :: kind == STOPPED ->
Stop:
            atomic {
                LOCK(filterLock);
                LOCK(receiveLock);
                EndRun(e);
                runState = 1;
                filterState = STOPPED;
                UNLOCK(receiveLock);
                UNLOCK(filterLock)
            };
            atomic {
                if
                :: e != NONE -> WaitFor(e); Drop(e)
                :: else
                fi
            }
        :: else ->
ChangeWithOutput:
            do
            :: if
                :: (kind == PAUSED || filterState == STOPPED) && runState == 1 ->
PrepareRun:
                    StartRun();
                    if
                    :: r != OK -> break
                    :: else
                    fi
                :: else
                fi;
                atomic {
                    LOCK(filterLock);
                    LOCK(receiveLock);
                    opens = (kind == PAUSED || filterState == STOPPED);
                    claimed = false;
                    if
                    :: !opens || !(runState == 1 && !runOn && (fileOpen || nameSet)) ->
                        if
                        :: kind == PAUSED -> runState = 2; filterState = PAUSED
                        :: else ->
                            if
                            :: filterState == STOPPED -> runState = 2
                            :: else
                            fi;
                            filterState = RUNNING
                        fi;
                        UNLOCK(receiveLock);
                        UNLOCK(filterLock);
                        break
                    :: else ->
                        UNLOCK(receiveLock);
                        UNLOCK(filterLock)
                    fi
                }
            od
        fi;
        atomic { kind = NONE; opens = false; claimed = false; r = OK }
    :: else -> break
    od;
    atomic { n = 0; done++ }
}

/* A host thread: CDump::CloseFile, AppendData and SetFileName. */
proctype Host() {
    byte n, op, previous, r;
    bool claimed;
    do
    :: n < HOST_OPS ->
        n++;
        if
        :: true ->
CloseFile:
            Finish(CLOSE)
        :: true ->
AppendData:
            Finish(APPEND)
        :: atomic {
            true ->
SetFileName:
            if
            :: nameSet = true
            :: nameSet = false   /* the copy of the name could not be made */
            fi;
            runState = 1
        }
        fi;
        atomic { claimed = false; r = OK }
    :: else -> break
    od;
    atomic { n = 0; done++ }
}

/* The upstream streaming thread: Receive into COutput::Queue, then EndOfStream. */
proctype Streaming() {
    byte n;
    do
    :: n < PIECES ->
        n++;
Receive:
        atomic {
            LOCK(receiveLock);
            if
            :: takesData && !writeFailed ->
Queue:
                do
                :: atomic { len(ring) < RING && !ringStopping -> ring!takesRun }; break
                :: ringStopping -> break
                :: atomic {
                    (pending == STALL && pendingBy == owner && !cancelled) ->
                    LOCK(stateLock);
                    Cancel(owner);   /* WatchWorker */
                    UNLOCK(stateLock)
                }
                od
            :: else
            fi;
            UNLOCK(receiveLock)
        }
    :: else -> break
    od;
EndOfStream:
    atomic { LOCK(receiveLock); UNLOCK(receiveLock); n = 0; done++ }
}

/* The last Release: ~COutput, once no caller holds the object. */
proctype Release() {
    byte op, e, previous, r, res;
    bool claimed;
    done == CALLERS;
ReleaseOutput:
    EndRun(e);
    if
    :: e != NONE -> Drop(e)
    :: else
    fi;
    atomic {
        LOCK(stateLock);
        Await(owner == NONE);
        UNLOCK(stateLock)
    };
    if
    :: fileOpen ->
        NewOp(op, CLOSE);
        Claim(op, NOT_STOPPED);
        assert(claimed);
        Spawn(op);
        if
        :: r == OK -> WaitFor(op)
        :: else ->
            /* No worker can be made: this thread closes the file, its flush succeeding or
             * failing (nobody would cancel a stall here). */
            if
            :: res = OK
            :: res = FAIL
            fi;
            fileOpen = false
        fi;
        Drop(op)
    :: else
    fi;
    if
    :: lastWorker != NONE -> threadEnded[lastWorker]; Drop(lastWorker)
    :: else
    fi;
    released = true
}

init {
    atomic {
        run Control(OPS, true);
        run Control(OPS2, false);
        run Host();
        run Streaming();
        run Release()
    }
}

#ifdef LIVENESS
ltl returns { <> released }
#endif
