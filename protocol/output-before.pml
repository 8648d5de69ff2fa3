/* The output's protocol before issue 22 (COutput::Launch, one openDone event for every run,
 * work orders on the callers' stacks): a negative case. The check expects SPIN to find
 *   -DFAULT=1: the ring left stopped by a Stop during a failing open: the next run is claimed
 *              with the ring still stopping, and its writer drains the last run's leftovers;
 *   -DFAULT=2: a Pause answered by another run's signal before its own open, whose worker
 *              then writes into the work order of a call that has returned.
 * Same bounds as output.pml (common.pml). */

/* Only the worker that owns the output calls the file system. */
#define OWNS(me) assert(worker == me)

#include "common.pml"

#if !defined(FAULT) || FAULT == 1
#define RING_NOT_STOPPED assert(!ringStopping)
#else
#define RING_NOT_STOPPED skip
#endif
/* Also seen without a Stop: a run whose open fails leaves what was queued since its claim to
 * the next run's writer. Not a fault the check asks for: it comes from a sample delivered
 * before the Pause returned. */
#if !defined(FAULT)
#define RING_EMPTY assert(len(ring) == 0)
#define OWN_PIECE(tag, me) assert(tag == me)
#else
#define RING_EMPTY skip
#define OWN_PIECE(tag, me) skip
#endif
#if !defined(FAULT) || FAULT == 2
#define ORDER_HELD(c, g) assert(orderLive[c] && orderGen[c] == g)
#define OWN_OPEN(c) assert(orderOpened[c])
#else
#define ORDER_HELD(c, g) skip
#define OWN_OPEN(c) skip
#endif

#define MAXT 12
bool running;      /* COutput::running, set at the launch of a run's worker */
byte worker;       /* COutput::worker: the thread that owns the output */
bool workerRuns;   /* COutput::workerRuns */
bool givenUp;      /* COutput::givenUp: a waiter gave up on the present worker */
bool openDone;     /* COutput::openDone: one auto-reset event for every run */
bool stopEvent;    /* the ring's stopEvent (auto-reset), waited for by FinishRead */
byte runningRun;   /* the thread whose launch set running: the pieces carry it */

/* Worker threads, made suspended */
bool resumed[MAXT];
bool noneJob[MAXT];       /* resumed as Job::None: made for nothing */
bool threadEnded[MAXT];
byte nextThread = 1;

/* CWorkOrder on each caller's stack: 0, 1 the control threads, 2 the host, 3 the release */
bool orderLive[4];
byte orderGen[4];
byte orderJob[4];
byte orderResult[4];
bool orderOpened[4];      /* the order's own open is done */

inline NewOrder(j) {
    atomic {
        orderGen[me]++;
        orderLive[me] = true;
        orderJob[me] = j;
        orderResult[me] = OK;
        orderOpened[me] = false
    }
}

inline FreeOrder() {
    orderLive[me] = false
}

/* WaitBounded(object, thread): once a call has stalled, gives up on `th` and cancels it. */
#define GIVE_UP_ON(th) (pending != NONE && (!givenUp || (pending == STALL && pendingBy == th && !cancelled)))
inline GiveUp(th) {
    givenUp = true;
    Cancel(th)
}

/* COutput::WaitFor: waits for the thread's end, then reaps it. */
inline WaitFor(th) {
    do
    :: threadEnded[th] -> break
    :: atomic { GIVE_UP_ON(th) -> GiveUp(th) }
    od;
    atomic {
        LOCK(stateLock);
        if
        :: worker == th -> worker = NONE
        :: else
        fi;
        UNLOCK(stateLock)
    }
}

/* COutput::Launch: a for (;;) that answers, waits for a busy worker, makes a thread, or
 * claims the output for the thread made on an earlier pass. */
inline Launch(j, whileRunning) {
    thread = NONE;
    do
    :: atomic {
        LOCK(stateLock);
        busy = NONE;
        answered = false;
        claimed = false;
        if
        :: running -> r = whileRunning; answered = true
        :: !running && worker != NONE -> busy = worker
        :: !running && worker == NONE && j == RUN && !fileOpen && !nameSet -> r = OK; answered = true
        :: !running && worker == NONE && j == CLOSE && !fileOpen -> r = OK; answered = true
        :: !running && worker == NONE && j == APPEND && writeFailed -> r = WRITE_FAILED; answered = true
        :: !running && worker == NONE && j == APPEND && !writeFailed && !fileOpen && !nameSet ->
            r = NO_NAME; answered = true
        :: else ->
            if
            :: thread != NONE ->
                worker = thread;
                workerRuns = (j == RUN);
                givenUp = false;
                running = (j == RUN);
                if
                :: running -> RING_NOT_STOPPED; RING_EMPTY; runningRun = thread
                :: else
                fi;
                claimed = true
            :: else
            fi
        fi;
        UNLOCK(stateLock)
    };
    atomic {
        if
        :: claimed -> resumed[thread] = true; break
        :: answered ->
            if
            :: thread != NONE ->
                noneJob[thread] = true;
                resumed[thread] = true;
                threadEnded[thread];
                thread = NONE
            :: else
            fi;
            break
        :: !claimed && !answered && busy != NONE -> WaitFor(busy); busy = NONE
        :: !claimed && !answered && busy == NONE ->
            if
            :: budget > 0 -> budget--; r = OUT_OF_MEMORY; break
            :: assert(nextThread < MAXT); thread = nextThread; nextThread++;
                run Worker(thread, me, orderGen[me])
            fi
        fi
    }
    od
}

/* COutput::StartRun */
inline StartRun() {
    NewOrder(RUN);
    Launch(RUN, OK);
    if
    :: thread != NONE ->
        do
        :: atomic { openDone -> openDone = false; break }
        :: atomic { GIVE_UP_ON(thread) -> GiveUp(thread) }
        od;
        atomic {
            if
            :: orderResult[me] != OK -> running = false; WaitFor(thread)
            :: else
            fi
        };
        atomic { r = orderResult[me]; OWN_OPEN(me) }
    :: else
    fi;
    atomic { FreeOrder(); thread = NONE }
}

/* COutput::EndRun: stops the ring whenever running was set. */
inline EndRun(e) {
    atomic {
        if
        :: running -> running = false; ringStopping = true; stopEvent = true
        :: else
        fi;
        LOCK(stateLock);
        e = (workerRuns -> worker : NONE);
        UNLOCK(stateLock)
    }
}

/* CDump::CloseFile and AppendData: COutput::FinishingWith. */
inline Finish(j) {
    if
    :: running -> r = NOT_STOPPED
    :: else ->
        NewOrder(j);
        Launch(j, NOT_STOPPED);
        if
        :: thread != NONE -> WaitFor(thread); r = orderResult[me]
        :: else
        fi;
        atomic { FreeOrder(); thread = NONE }
    fi
}

inline WriteFileData(me) {
    if
    :: givenUp -> res = ABORTED
    :: else -> FileCall(res, me)
    fi;
    if
    :: res != OK -> writeFailed = true
    :: else
    fi
}

inline FlushAndClose(me) {
    if
    :: givenUp -> res = ABORTED
    :: else -> FileCall(res, me)
    fi;
    fileOpen = false
}

/* COutput::WorkerRoutine on a thread made suspended for caller c's order of generation g. */
proctype Worker(byte t; byte c; byte g) {
    byte res = OK;
    byte tag;
    resumed[t];
    if
    :: noneJob[t]
    :: else ->
        ORDER_HELD(c, g);
        if
        :: orderJob[c] == RUN ->
RunJob:
            atomic {
                if
                :: !fileOpen ->
                    FileCall(res, t);
                    if
                    :: res == OK -> fileOpen = true; writeFailed = false
                    :: else -> ORDER_HELD(c, g); orderResult[c] = res
                    fi
                :: else
                fi
            };
            atomic {
                ORDER_HELD(c, g);   /* SetEvent(order.opened) */
                if
                :: orderLive[c] && orderGen[c] == g -> orderOpened[c] = true
                :: else
                fi;
                openDone = true
            };
            if
            :: res == OK ->
DrainRing:
                do
                :: atomic { ring?tag -> OWN_PIECE(tag, t); tag = NONE; WriteFileData(t) }
                :: atomic { len(ring) == 0 && ringStopping -> break }
                od;
FinishRead:
                atomic {
                    stopEvent -> stopEvent = false;
                    do
                    :: ring?_
                    :: empty(ring) -> break
                    od;
                    ringStopping = false
                }
            :: else
            fi
        :: orderJob[c] == CLOSE ->
CloseJob:
            atomic { FlushAndClose(t); ORDER_HELD(c, g); orderResult[c] = res }
        :: orderJob[c] == APPEND ->
AppendJob:
            atomic {
                if
                :: !fileOpen -> FileCall(res, t)
                :: else
                fi;
                if
                :: res == OK -> fileOpen = true
                :: else
                fi
            };
            if
            :: res == OK ->
                atomic { WriteFileData(t); ORDER_HELD(c, g); orderResult[c] = res };
                atomic {
                    FlushAndClose(t);
                    ORDER_HELD(c, g);
                    if
                    :: orderResult[c] == OK -> orderResult[c] = res
                    :: else
                    fi
                }
            :: else -> ORDER_HELD(c, g); orderResult[c] = res
            fi
        fi
    fi;
    atomic { res = OK; threadEnded[t] = true }
}

proctype Control(byte me; byte ops; bool mayRun) {
    byte n, kind, e, r, thread, busy;
    bool opens, answered, claimed;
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
            if
            :: e != NONE -> WaitFor(e); e = NONE
            :: else
            fi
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
                    if
                    :: !opens || !(runState == 1 && !running && (fileOpen || nameSet)) ->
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
        atomic { kind = NONE; opens = false; answered = false; claimed = false; r = OK }
    :: else -> break
    od;
    atomic { n = 0; done++ }
}

proctype Host(byte me) {
    byte n, r, thread, busy;
    bool answered, claimed;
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
            :: nameSet = false
            fi;
            runState = 1
        }
        fi;
        atomic { answered = false; claimed = false; r = OK }
    :: else -> break
    od;
    atomic { n = 0; done++ }
}

proctype Streaming() {
    byte n;
    do
    :: n < PIECES ->
        n++;
Receive:
        atomic {
            LOCK(receiveLock);
            if
            :: running ->
Queue:
                do
                :: atomic { len(ring) < RING && !ringStopping -> ring!runningRun }; break
                :: ringStopping -> break
                :: atomic {   /* WatchWriter */
                    worker != NONE && GIVE_UP_ON(worker) ->
                    LOCK(stateLock);
                    GiveUp(worker);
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

/* The last Release: ~CDump (EndRun, WaitIdle, CloseFile). */
proctype Release(byte me) {
    byte e, r, thread, busy, current;
    bool answered, claimed;
    done == CALLERS;
    EndRun(e);
WaitIdle:
    do
    :: worker == NONE -> break
    :: atomic { worker != NONE -> current = worker }; WaitFor(current)
    od;
    Finish(CLOSE);
    released = true
}

init {
    atomic {
        run Control(0, OPS, true);
        run Control(1, OPS2, false);
        run Host(2);
        run Streaming();
        run Release(3)
    }
}
