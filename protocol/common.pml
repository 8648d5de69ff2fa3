/* What both models of the output's protocol share: the locks, the ring, the file calls with
 * their outcomes and the cancel, and the bounds. Included by output.pml and output-before.pml. */

#ifndef OPS
#define OPS 2        /* Pause, Run or Stop calls of the first control thread, in any order */
#endif
#ifndef OPS2
#define OPS2 2       /* Pause or Stop calls of the second control thread, in any order */
#endif
#ifndef HOST_OPS
#define HOST_OPS 1   /* CloseFile, AppendData or SetFileName calls of the host thread */
#endif
#ifndef PIECES
#define PIECES 2     /* samples the streaming thread delivers before its end of stream */
#endif
#ifndef RING
#define RING 1       /* pieces the ring holds: one, so that the producer waits for space */
#endif
#ifndef BUDGET
#define BUDGET 2     /* file calls (or thread creations) that do not simply succeed */
#endif
#define MAXOP 8      /* operation records alive at once, with room to spare */
#define CALLERS 4    /* the two control threads, the host thread and the streaming thread */

#define NONE 0

/* A job of an operation */
#define RUN 1
#define CLOSE 2
#define APPEND 3

/* The filter's state */
#define STOPPED 0
#define PAUSED 1
#define RUNNING 2

/* Results */
#define OK 0           /* S_OK */
#define FAIL 1         /* the file system's error */
#define ABORTED 2      /* ERROR_OPERATION_ABORTED: a cancel took */
#define NOT_STOPPED 3  /* VFW_E_NOT_STOPPED */
#define NO_NAME 4      /* 0x8007007B */
#define OUT_OF_MEMORY 5
#define WRITE_FAILED 6 /* AppendData after a failed write: E_FAIL */

/* The pending call on the file (CStallClock): none, one that stalls until it is cancelled,
 * or one that completes late on its own (a cancel does not take). Time is not modelled: a
 * pending call counts as stalled, so any waiter may cancel it. */
#define STALL 1
#define LATE 2

/* Locks. Each critical section is one atomic step of the model (a step that waits inside it
 * lets the others run): what it touches beside its lock's fields is read once or written by
 * the owner alone. */
#define LOCK(l) l == 0 -> l = _pid + 1
#define UNLOCK(l) assert(l == _pid + 1); l = 0

byte filterLock;   /* the filter's lock */
byte receiveLock;  /* CDump::receiveLock */
byte stateLock;    /* COutput::stateLock */

byte filterState = STOPPED;
byte runState = 1;     /* CDump stream.runState: 1 = the next Pause starts a run */
bool nameSet = true;   /* CDump::fileName holds a name */
bool fileOpen;         /* COutput::file is a handle */
bool writeFailed;      /* COutput::writeFailed, cleared by an open */

chan ring = [RING] of { byte };  /* each piece carries the run that queued it */
bool ringStopping;                /* the ring's stop */

byte pending;      /* the kind of call pending on the file, NONE when none is */
byte pendingBy;    /* the worker whose call it is */
bool cancelled;    /* CancelSynchronousIo reached the pending call */
byte budget = BUDGET;
byte done;         /* callers that have returned from all their calls */
bool released;     /* the last Release returned */

/* One call on the file by worker `me`: succeeds, fails, stalls until it is cancelled, or
 * completes late (successfully, whether or not a cancel was tried). */
inline FileCall(res, me) {
    OWNS(me);
    if
    :: res = OK
    :: budget > 0 -> budget--; res = FAIL
    :: budget > 0 ->
        atomic { budget--; cancelled = false; pendingBy = me; pending = STALL };
        atomic { cancelled -> pending = NONE; cancelled = false; res = ABORTED }
    :: budget > 0 ->
        atomic { budget--; cancelled = false; pendingBy = me; pending = LATE };
        atomic { pending = NONE; cancelled = false; res = OK }
    fi
}

/* CancelSynchronousIo(thread of `who`): takes only on a call of that thread that stalls. */
inline Cancel(who) {
    if
    :: pending == STALL && pendingBy == who -> cancelled = true
    :: else
    fi
}
