#pragma once

#include "baseclasses/slim_lock.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>

// A producer's watch that never looks: it sleeps until it is woken.
struct CNoWatch {
    DWORD operator()() const { return INFINITE; }
};

// A single-producer, single-consumer byte queue of Capacity bytes. Reads are
// at most MaxRead bytes and always one contiguous region: the ring sits in a
// block with half a read's room below it, which takes a moved tail (shorter
// than half the read), and half a read's room above it, which takes a copy of
// the wrapped head (at most half the read). Each position is stored by one
// side only and published with release semantics after the bytes it covers.
//
// The block is reserved when the ring is made and committed (Commit) only when
// a user first needs it, so that a ring that is never read or written costs
// address space only.
//
// The sides sleep on condition variables, not events, because this runtime
// wakes a condition variable's sleeper without a call to its server: a wake
// costs the waking thread a few microseconds instead of 20 to 30, and the
// streaming thread is the one that wakes the reader. A stop releases both
// sides; only the reader clears it, at the end of its run (FinishRead), and a
// ring is stopped only while a reader runs, so no stop is ever left behind.
template <typename Pointer, typename Count, Count Capacity, Count MaxRead = Capacity / 2>
class CRingBuff {
    static_assert((Capacity & (Capacity - 1)) == 0, "positions wrap by masking");
    static_assert(MaxRead <= Capacity / 2, "a moved tail must leave the ring's start in place");

public:
    static constexpr Count kCapacity = Capacity;
    static constexpr Count kMaxRead = MaxRead;
    static constexpr SIZE_T kPageSize = 4096;
    // Room below for a moved tail, above for a copied head: each at most half a read.
    static constexpr SIZE_T kRoom = (SIZE_T(MaxRead) + 1) / 2;
    static constexpr SIZE_T kRegionSize = kRoom + SIZE_T(Capacity) + kRoom;

    CRingBuff() {
        region = VirtualAlloc(nullptr, kRegionSize, MEM_RESERVE, PAGE_NOACCESS);
        if (region) {
            data = static_cast<Pointer>(region) + kRoom;
        }
    }

    // A thread still asleep is released before the ring goes.
    ~CRingBuff() {
        WakeBothSides();
        if (region) {
            VirtualFree(region, 0, MEM_RELEASE);
        }
    }

    CRingBuff(const CRingBuff&) = delete;
    CRingBuff& operator=(const CRingBuff&) = delete;

    // A ring without its reserved block takes no user.
    bool IsUsable() const { return region != nullptr; }
    bool IsCommitted() const { return committed; }

    // Commits the block once, on a thread that neither side runs on yet; false when the system
    // refuses, and the ring must not be read or written. Touching the pages here keeps the
    // fault per page off the streaming thread of the first run.
    bool Commit() {
        if (!committed && region &&
            VirtualAlloc(region, kRegionSize, MEM_COMMIT, PAGE_READWRITE) != nullptr) {
            for (SIZE_T offset = 0; offset < SIZE_T(Capacity); offset += kPageSize) {
                data[offset] = 0;
            }
            committed = true;
        }
        return committed;
    }
    Pointer Data() const { return data; }
    Count ReadPos() const { return readPos.load(std::memory_order_acquire); }
    Count WritePos() const { return writePos.load(std::memory_order_acquire); }

    // Reader: *amount at most MaxRead. Blocks until *amount bytes are stored or the ring is
    // stopped; after a stop *amount is lowered to what is left, possibly 0. A reader that has to
    // wait sleeps until `wake` bytes are stored when that is more: a producer that falls behind
    // then wakes it once per `wake` bytes rather than once per read. `wake` is at most what the
    // ring holds when the producer waits, which must never be while `wake` bytes are stored.
    Count WaitRead(int* amount, int wake = 0) {
        if (!HasData(*amount) && !IsStopping()) {
            SleepUntil(
                dataStored, readerWant, std::max(*amount, wake),
                [this](int wanted) { return HasData(wanted); }, INFINITE, nullptr);
        }
        return AcquireRead(amount);
    }

    // Wakes the producer only when it sleeps for space that is now free, so
    // that a streaming side which keeps up costs no kernel call per piece.
    void ReadDone(int n) {
        CommitRead(n);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const int wanted = writerWant.load(std::memory_order_relaxed);
        if (wanted != 0 && HasSpace(wanted)) {
            Wake(spaceFreed);
        }
    }

    // Producer: blocks until *amount bytes fit or the ring is stopped; a
    // stopped ring grants 0 unless the request already fits. A producer that
    // has to wait sleeps until `wake` bytes are free when that is more, so
    // that a reader that falls behind wakes it once per `wake` bytes; the
    // reader must go on reading while `wake` bytes or fewer are free. While it
    // waits, watch() is called, holding no lock of the ring, whenever the time
    // it last returned (in ms) has passed: it may unblock the reader.
    template <typename Watch = CNoWatch>
    Count WaitWrite(int* amount, int wake = 0, Watch watch = {}) {
        while (!HasSpace(*amount) && !IsStopping()) {
            if (SleepUntil(
                    spaceFreed, writerWant, std::max(*amount, wake),
                    [this](int wanted) { return HasSpace(wanted); }, watch(), producerMayHold)) {
                break;
            }
        }
        return AcquireWrite(amount);
    }

    // Wakes the reader only when it sleeps for data that is now stored: with
    // small samples that is once per many samples, not once per sample.
    void WriteDone(int n) {
        CommitWrite(n);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const int wanted = readerWant.load(std::memory_order_relaxed);
        if (wanted != 0 && HasData(wanted)) {
            Wake(dataStored);
        }
    }

    // Releases both sides' waits and lets the reader finish its run.
    void Stop() {
        stopping.store(true, std::memory_order_release);
        WakeBothSides();
    }

    // The reader's last step of a run, after it saw the stop: empties the ring
    // and clears the stop for the next run.
    void FinishRead() {
        readPos.store(0, std::memory_order_release);
        writePos.store(0, std::memory_order_release);
        stopping.store(false, std::memory_order_release);
    }

    // Names the lock that the producer holds while it waits for space.
    void SetProducerLock(const void* lock) { producerMayHold = lock; }
    bool IsStopping() const { return stopping.load(std::memory_order_acquire); }

    bool HasData(int n) const { return UsedSpace() >= n; }
    // Strictly greater: the ring never fills up, so equal positions mean empty.
    bool HasSpace(int n) const { return FreeSpace() > n; }

    int FreeSpace() const {
        const Count w = writePos.load(std::memory_order_acquire);
        const Count r = readPos.load(std::memory_order_acquire);
        return int(w < r ? r - w : r - w + Capacity);
    }

    int UsedSpace() const {
        const Count w = writePos.load(std::memory_order_acquire);
        const Count r = readPos.load(std::memory_order_acquire);
        return int(w < r ? w - r + Capacity : w - r);
    }

    // The steps of a read and a write that never wait: where a region begins (0 bytes granted
    // when it does not fit) and its hand-over to the other side.
    Count AcquireRead(int* amount) {
        if (!HasData(*amount)) {
            *amount = UsedSpace();
        }
        const int n = *amount;
        const Count r = readPos.load(std::memory_order_relaxed);
        if (r + n < Capacity) {
            return r;
        }
        const int tail = int(Capacity - r);
        const int half = n >> 1;
        if (tail >= half) {
            std::memcpy(data + Capacity, data, size_t(n - tail));
            return r;
        }
        std::memcpy(data - tail, data + r, size_t(tail));
        readPos.store(-tail, std::memory_order_release);
        return -tail;
    }

    void CommitRead(int n) {
        const Count next = (readPos.load(std::memory_order_relaxed) + n) & (Capacity - 1);
        readPos.store(next, std::memory_order_release);
    }

    Count AcquireWrite(int* amount) {
        if (HasSpace(*amount)) {
            return writePos.load(std::memory_order_relaxed);
        }
        *amount = 0;
        return 0;
    }

    void CommitWrite(int n) {
        const Count next = (writePos.load(std::memory_order_relaxed) + n) & (Capacity - 1);
        writePos.store(next, std::memory_order_release);
    }

private:
    // Publishes the wanted amount, then tests again before each sleep: either
    // the test sees the other side's new position, or the other side sees the
    // amount and wakes this one. The sleep lock is held from the test to the
    // sleep, so that the wake cannot fall in between. False when `ms` passed
    // first.
    template <typename Enough>
    bool SleepUntil(CONDITION_VARIABLE& wakes, std::atomic<int>& want, int wanted, Enough enough,
                    DWORD ms, const void* mayAlsoHold) {
        CSlimExclusive guard(&sleepLock);
        want.store(wanted, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        bool woken = true;
        while (woken && !enough(wanted) && !IsStopping()) {
            woken =
                sleepLock.Sleep(wakes, ms, false, mayAlsoHold) || GetLastError() != ERROR_TIMEOUT;
        }
        want.store(0, std::memory_order_relaxed);
        return woken;
    }

    // Taking the sleep lock first waits out a side that has tested and not
    // yet gone to sleep; the wake itself comes after, so that the woken side
    // does not run into the lock.
    void Wake(CONDITION_VARIABLE& wakes) {
        sleepLock.LockExclusive();
        sleepLock.UnlockExclusive();
        WakeConditionVariable(&wakes);
    }

    void WakeBothSides() {
        Wake(spaceFreed);
        Wake(dataStored);
    }

    void* region = nullptr;
    Pointer data = nullptr;
    bool committed = false;
    std::atomic<Count> writePos{0};
    std::atomic<Count> readPos{0};
    std::atomic<int> readerWant{0};
    std::atomic<int> writerWant{0};
    std::atomic<bool> stopping{false};
    CSlimLock sleepLock{"ring sleep", kRankRingSleep};
    // A lock that the producer holds while it waits for space, as its protocol allows.
    const void* producerMayHold = nullptr;
    CONDITION_VARIABLE spaceFreed = CONDITION_VARIABLE_INIT;
    CONDITION_VARIABLE dataStored = CONDITION_VARIABLE_INIT;
};

// Producer's copy of one payload into the ring. A payload is queued in pieces
// of at most half the ring, each waited for and committed in order: the reader
// takes fixed pieces until the ring is stopped, so a larger request could wait
// for space that only a stop would free. A stopped ring drops what is left.
// A full ring lets the producer sleep until half of it is free: the reader
// then signals once per half ring instead of once per piece it writes, and
// keeps reading meanwhile, as at least half the ring is stored. watch() is
// called while it waits, as WaitWrite says.
template <typename Ring, typename Watch = CNoWatch>
void QueueIntoRing(Ring& ring, const BYTE* bytes, int length, Watch watch = {}) {
    constexpr int kLargestPiece = int(Ring::kCapacity / 2);
    constexpr int kWakeWhenFree = int(Ring::kCapacity / 2);
    while (length > 0) {
        const int piece = std::min(length, kLargestPiece);
        int granted = piece;
        const auto position = ring.WaitWrite(&granted, kWakeWhenFree, watch);
        if (granted == 0) {
            return;
        }
        const int untilEnd = int(Ring::kCapacity - position);
        if (piece <= untilEnd) {
            std::memcpy(ring.Data() + position, bytes, size_t(piece));
        } else {
            std::memcpy(ring.Data() + position, bytes, size_t(untilEnd));
            std::memcpy(ring.Data(), bytes + untilEnd, size_t(piece - untilEnd));
        }
        ring.WriteDone(piece);
        bytes += piece;
        length -= piece;
    }
}
