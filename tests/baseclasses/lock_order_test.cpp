// The lock-order checks of the test build: ranks taken in increasing order, re-entry of a
// re-entrant lock, a second hold of a slim lock, blocking calls, waits and calls into other
// components under locks, one record per thread, and the default failure, which ends the
// process.
#include "baseclasses/critsec.h"
#include "baseclasses/slim_lock.h"
#include "baseclasses/waits.h"
#include "tests/baseclasses/lock_order_failures.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace {

struct Locks {
    CCritSec filter{"filter", kRankFilter};
    CCritSec otherFilter{"other filter", kRankFilter};
    CCritSec receive{"receive", kRankReceive};
    CCritSec output{"output", kRankOutput};
    CSlimLock leaf{"leaf", kRankLeaf};
    CONDITION_VARIABLE wakes = CONDITION_VARIABLE_INIT;
    // Never set: a wait on it ends when its time has passed.
    HANDLE unset = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    ~Locks() { CloseHandle(unset); }
};

// Holds the output lock and the leaf lock (shared) on a thread of its own for its extent.
class HeldOnAnotherThread {
public:
    explicit HeldOnAnotherThread(Locks& locks)
        : holder([this, &locks] {
              CAutoLock output(&locks.output);
              CSlimShared leaf(&locks.leaf);
              held.set_value();
              release.get_future().wait();
          }) {
        held.get_future().wait();
    }
    ~HeldOnAnotherThread() {
        release.set_value();
        holder.join();
    }

private:
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder;
};

// One scenario: `steps` runs against fresh locks, and its guards release whatever was taken, also
// when a failure is thrown out of the middle.
struct Case {
    const char* behaviour;
    std::function<void(Locks&)> steps;
    // What the failure's message names; none when the steps pass.
    std::vector<std::string> named;
};

const Case kCases[] = {
    {"locks taken in increasing rank",
     [](Locks& l) {
         CAutoLock filter(&l.filter);
         CAutoLock receive(&l.receive);
         CAutoLock output(&l.output);
         CSlimExclusive leaf(&l.leaf);
     },
     {}},
    {"a lower rank under a higher one",
     [](Locks& l) {
         CAutoLock receive(&l.receive);
         CAutoLock filter(&l.filter);
     },
     {"taking \"filter\" (rank 100)", "holding \"receive\" (rank 200)"}},
    {"two locks of one rank",
     [](Locks& l) {
         CAutoLock filter(&l.filter);
         // The rank has to be strictly higher than the one held. Two locks of equal rank have no
         // defined order, so two threads could take them in opposite order and deadlock.
         CAutoLock other(&l.otherFilter);
     },
     {"taking \"other filter\" (rank 100)", "holding \"filter\" (rank 100)"}},
    {"a re-entrant lock entered again, then a higher rank",
     [](Locks& l) {
         CAutoLock filter(&l.filter);
         // Taking the same lock again is allowed although its rank is not higher, since its owner
         // cannot block on it. Receive is then still measured against filter.
         CAutoLock again(&l.filter);
         CAutoLock receive(&l.receive);
     },
     {}},
    {"a re-entered lock counts until its last unlock",
     [](Locks& l) {
         CAutoLock receive(&l.receive);
         { CAutoLock again(&l.receive); }
         CAutoLock filter(&l.filter);
     },
     {"taking \"filter\" (rank 100)", "holding \"receive\" (rank 200)"}},
    {"a released lock no longer counts",
     [](Locks& l) {
         { CAutoLock output(&l.output); }
         CAutoLock filter(&l.filter);
     },
     {}},
    {"a lock released out of order leaves the later one held",
     [](Locks& l) {
         // Held in an optional so that it can be released before `receive`, which a plain scoped
         // guard would not allow.
         std::optional<CAutoLock> filter(&l.filter);
         CAutoLock receive(&l.receive);
         filter.reset();
         // The record must have dropped filter and kept receive. Removing simply the latest entry
         // would leave filter recorded, and this would pass as a re-entry.
         CAutoLock again(&l.filter);
     },
     {"taking \"filter\" (rank 100) while holding \"receive\" (rank 200)"}},
    {"a slim lock taken exclusively again",
     [](Locks& l) {
         CSlimExclusive leaf(&l.leaf);
         // The check has to fail before the lock is touched: a slim lock is not re-entrant, so the
         // thread would wait for itself forever.
         CSlimExclusive again(&l.leaf);
     },
     {"taking \"leaf\" (rank 900) again"}},
    {"a slim lock taken shared again",
     [](Locks& l) {
         CSlimShared leaf(&l.leaf);
         // Shared holds are refused as well, because a writer that queues between the two would
         // block the second one while waiting for the first.
         CSlimShared again(&l.leaf);
     },
     {"taking \"leaf\" (rank 900) again"}},
    {"a blocking call under a lock",
     [](Locks& l) {
         CAutoLock receive(&l.receive);
         // Only announces a blocking call under this name. Nothing is written.
         LockOrderBlockingCall("WriteFile");
     },
     {"blocking call \"WriteFile\"", "holding \"receive\" (rank 200)"}},
    {"a blocking call under the one lock it allows",
     [](Locks& l) {
         CAutoLock receive(&l.receive);
         // The second argument names the one lock that may stay held during the wait.
         LockOrderBlockingCall("ring space", &l.receive);
     },
     {}},
    {"a blocking call under the lock it allows and another",
     [](Locks& l) {
         CAutoLock filter(&l.filter);
         CAutoLock receive(&l.receive);
         // Receive is allowed but filter is not, so the message has to name filter, even though it
         // was not the last lock taken.
         LockOrderBlockingCall("ring space", &l.receive);
     },
     {"blocking call \"ring space\"", "holding \"filter\" (rank 100)"}},
    {"a wait on an event under a lock",
     [](Locks& l) {
         CAutoLock receive(&l.receive);
         WaitForObject(l.unset, 0, "wait for the open");
     },
     {"blocking call \"wait for the open\"", "holding \"receive\" (rank 200)"}},
    {"a wait on an event declared for the lock it is made under",
     [](Locks& l) {
         CAutoLock receive(&l.receive);
         EXPECT_EQ(WaitForObject(l.unset, 0, "ring space", &l.receive), WAIT_TIMEOUT);
     },
     {}},
    {"a wait on an event holding no lock",
     [](Locks& l) { EXPECT_EQ(WaitForObject(l.unset, 0, "wait for the open"), WAIT_TIMEOUT); },
     {}},
    {"a call into another component under a lock",
     [](Locks& l) {
         CAutoLock filter(&l.filter);
         LockOrderForeignCall("IMediaEventSink::Notify");
     },
     {"call into another component \"IMediaEventSink::Notify\"", "holding \"filter\" (rank 100)"}},
    {"a call into another component declared for the locks it is made under",
     [](Locks& l) {
         CAutoLock filter(&l.filter);
         CAutoLock receive(&l.receive);
         LockOrderForeignCall("IMemAllocator::Decommit", kRankReceive);
     },
     {}},
    {"a call into another component under a lock above those it is declared for",
     [](Locks& l) {
         CAutoLock receive(&l.receive);
         CAutoLock output(&l.output);
         LockOrderForeignCall("IMemAllocator::Decommit", kRankReceive);
     },
     {"call into another component \"IMemAllocator::Decommit\"", "holding \"output\" (rank 600)"}},
    {"a sleep on a condition variable holding its lock alone",
     [](Locks& l) {
         CSlimExclusive leaf(&l.leaf);
         // Nothing signals the condition variable, so the sleep ends after its 1 ms timeout and
         // returns false.
         EXPECT_FALSE(l.leaf.Sleep(l.wakes, 1));
         // Held again after the sleep, and still in the record.
         CSlimShared again(&l.leaf);
     },
     {"taking \"leaf\" (rank 900) again"}},
    {"a sleep on a condition variable under another lock",
     [](Locks& l) {
         CAutoLock receive(&l.receive);
         CSlimExclusive leaf(&l.leaf);
         // Sleeping gives up only the leaf lock. Receive would stay held for the whole wait, which
         // makes this a blocking call under a lock.
         l.leaf.Sleep(l.wakes, 1);
     },
     {"blocking call \"condition variable\"", "holding \"receive\" (rank 200)"}},
    {"locks that another thread holds",
     [](Locks& l) {
         // The other thread holds ring and leaf, both of higher rank than filter. If the record
         // were shared between threads, the two steps below would fail.
         HeldOnAnotherThread other(l);
         { CAutoLock filter(&l.filter); }
         LockOrderBlockingCall("WaitForSingleObject");
     },
     {}},
};

TEST(LockOrder, FailsWhereAThreadBreaksTheOrder) {
    // Has to outlive the loop, since without it the first expected failure would end the test
    // process.
    CatchLockOrderFailures catching;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.behaviour);
        Locks locks;
        // A failure is thrown through the steps, so the guards already constructed unwind and
        // release their locks before the message is examined.
        const std::optional<std::string> failure = LockOrderFailureOf([&] { c.steps(locks); });
        if (c.named.empty()) {
            EXPECT_EQ(failure, std::nullopt);
        } else {
            ASSERT_TRUE(failure.has_value());
            for (const std::string& name : c.named) {
                EXPECT_NE(failure->find(name), std::string::npos) << *failure;
            }
        }
        // What the case took is released again, also where a failure abandoned it.
        EXPECT_NO_THROW(LockOrderBlockingCall("after the case"));
    }
}

// Two locks and one unlock leave the lock held, so ownership lasts until the counts match. Another
// thread asking about it must be told no, since the question concerns the caller only.
TEST(CritSec, KnowsWhetherTheCallingThreadHoldsIt) {
    CCritSec lock("filter", kRankFilter);
    EXPECT_FALSE(lock.HeldByCurrentThread());
    lock.Lock();
    lock.Lock();
    lock.Unlock();
    EXPECT_TRUE(lock.HeldByCurrentThread());
    // Starts as true so that the check fails if the other thread does not write its answer.
    bool heldThere = true;
    std::thread([&] { heldThere = lock.HeldByCurrentThread(); }).join();
    EXPECT_FALSE(heldThere);
    lock.Unlock();
    EXPECT_FALSE(lock.HeldByCurrentThread());
}

// Runs without CatchLockOrderFailures, so the default handler acts.
TEST(LockOrderDeathTest, DefaultFailureEndsTheProcessNamingBothLocks) {
    // The statement runs in a child process, whose exit code and error output are checked. The
    // expected text is a regular expression, which is why its parentheses are escaped.
    EXPECT_EXIT(
        {
            CCritSec receive("receive", kRankReceive);
            CCritSec filter("filter", kRankFilter);
            CAutoLock receiveHeld(&receive);
            CAutoLock filterHeld(&filter);
        },
        testing::ExitedWithCode(3),
        "lock order violation: taking \"filter\" \\(rank 100\\) while holding \"receive\" "
        "\\(rank 200\\)");
}

} // namespace
