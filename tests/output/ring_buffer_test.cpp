/*
 * Checks the ring that carries bytes from a producer to a reader, first on one thread and then on
 * two. The single-threaded tests bring an empty ring to a chosen position, queue pattern bytes
 * there and look at the amounts and positions that come back, above all where data crosses the
 * end. Others stop the ring first, so that the waiting calls answer at once from what is stored.
 * The stress test runs WaitWrite and WriteDone against WaitRead and ReadDone and compares the
 * checksums of both sides.
 */
#include "tests/output/output_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr long C = CDumpRing::kCapacity;
constexpr int kPiece = 131072;

// Brings an empty ring's two positions to `position` through its own
// operations, as a run of writes and reads would.
void MoveEmptyRingTo(CDumpRing& ring, long position) {
    // The target must lie below C: a position that reaches C becomes 0, so the loop would never
    // meet a larger target. Each round moves at most C / 2, because a write of all C bytes is
    // refused. For C - 2 the rounds are C / 2 and then C / 2 - 2.
    while (ring.WritePos() < position) {
        int amount = int(std::min<long>(position - ring.WritePos(), C / 2));
        ring.AcquireWrite(&amount);
        ring.CommitWrite(amount);
        ring.AcquireRead(&amount);
        ring.CommitRead(amount);
    }
}

class RingBufferTest : public testing::Test {
protected:
    std::unique_ptr<CDumpRing> ring = std::make_unique<CDumpRing>();
};

TEST_F(RingBufferTest, EmptyRingGrantsOnlyWritesStrictlySmallerThanItsSize) {
    ASSERT_TRUE(ring->IsUsable());
    EXPECT_EQ(ring->FreeSpace(), C);
    EXPECT_EQ(ring->UsedSpace(), 0);

    int whole = int(C);
    // A write of C bytes would bring the write position back onto the read position, as in an
    // empty ring. The amount is lowered to 0, not to the largest write that would fit.
    EXPECT_EQ(ring->AcquireWrite(&whole), 0);
    EXPECT_EQ(whole, 0);
    int allButOne = int(C - 1);
    EXPECT_EQ(ring->AcquireWrite(&allButOne), 0);
    EXPECT_EQ(allButOne, C - 1);
}

struct ReadCase {
    const char* name;
    long start;        // both positions before the bytes are stored
    int stored;        // bytes queued from there
    int request;       // amount asked of AcquireRead
    int granted;       // amount it leaves
    long position;     // position it returns
    long readPosAfter; // readPos after CommitRead(granted)
};

void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

// Where the bytes of a read cross the end, the shorter part is copied next to the longer one, and
// the position tells which. With 32768 bytes before the end and 98304 after it, the tail moves
// below the start and the read begins at -32768; committing 131072 leaves readPos at 98304. With
// equal parts of 65536 the tail stays in place.
const ReadCase kReadCases[] = {
    {"WithinTheRing", 0, 300000, kPiece, kPiece, 0, kPiece},
    {"EndingExactlyAtTheEnd", C - kPiece, kPiece, kPiece, kPiece, C - kPiece, 0},
    {"HeadCopiedAboveTheRing", C - 65536, kPiece, kPiece, kPiece, C - 65536, 65536},
    {"TailMovedBelowTheRing", C - 32768, kPiece, kPiece, kPiece, -32768, 98304},
    {"ShortOfDataLoweredToWhatIsStored", C - 1000, 5000, kPiece, 5000, -1000, 4000},
    {"LargestReadWithTheLongestMovedTail", C - 524287, 1048576, 1048576, 1048576, -524287, 524289},
};

class RingReadTest : public RingBufferTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(RingReadTest, HandsOutTheStoredBytesAsOneContiguousRegion) {
    const ReadCase& c = GetParam();
    MoveEmptyRingTo(*ring, c.start);
    const std::vector<BYTE> stored = PatternBytes(size_t(c.stored));
    QueueIntoRing(*ring, stored.data(), c.stored);

    int amount = c.request;
    const long position = ring->AcquireRead(&amount);
    ASSERT_EQ(amount, c.granted);
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(ring->UsedSpace(), c.stored);
    EXPECT_EQ(ring->FreeSpace(), C - c.stored);
    EXPECT_EQ(std::vector<BYTE>(ring->Data() + position, ring->Data() + position + amount),
              std::vector<BYTE>(stored.begin(), stored.begin() + amount));

    ring->CommitRead(amount);
    EXPECT_EQ(ring->ReadPos(), c.readPosAfter);
    EXPECT_EQ(ring->UsedSpace(), c.stored - amount);
}

INSTANTIATE_TEST_SUITE_P(Cases, RingReadTest, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(RingBufferTest, QueuedBytesThatReachTheEndWrapToTheStart) {
    MoveEmptyRingTo(*ring, C - 2);
    const BYTE bytes[] = {0x11, 0x22, 0x33};
    QueueIntoRing(*ring, bytes, 3);

    EXPECT_EQ(ring->Data()[C - 2], 0x11);
    EXPECT_EQ(ring->Data()[C - 1], 0x22);
    EXPECT_EQ(ring->Data()[0], 0x33);
    EXPECT_EQ(ring->WritePos(), 1);
}

TEST_F(RingBufferTest, StoppedRingGrantsFullPiecesThenTheRemainderThenNothing) {
    const std::vector<BYTE> stored = PatternBytes(300 * 1024);
    QueueIntoRing(*ring, stored.data(), int(stored.size()));
    ring->Stop();

    // 307200 bytes are stored: two grants of 131072 leave 45056, which the third call gets without
    // waiting for a full piece. The fourth finds nothing stored and gets 0.
    std::vector<int> grants;
    for (int i = 0; i < 3; ++i) {
        int amount = kPiece;
        ring->WaitRead(&amount);
        grants.push_back(amount);
        ring->ReadDone(amount);
    }
    int amount = kPiece;
    ring->WaitRead(&amount);
    EXPECT_EQ(grants, (std::vector<int>{kPiece, kPiece, 45056}));
    EXPECT_EQ(amount, 0);
}

TEST_F(RingBufferTest, StoppedRingGrantsAWriteOnlyWhenItAlreadyFits) {
    const std::vector<BYTE> stored = PatternBytes(C / 2);
    QueueIntoRing(*ring, stored.data(), int(stored.size()));
    ring->Stop();

    // Exactly C / 2 bytes are free, and a write has to be smaller than the free space, so C / 2 is
    // refused while 1000 is granted right behind the stored bytes. Without Stop the first call
    // would wait for a reader that this test does not have.
    int tooLarge = int(C / 2);
    ring->WaitWrite(&tooLarge);
    EXPECT_EQ(tooLarge, 0);
    int fitting = 1000;
    EXPECT_EQ(ring->WaitWrite(&fitting), C / 2);
    EXPECT_EQ(fitting, 1000);
}

TEST_F(RingBufferTest, FinishReadEmptiesTheRingAndHandsItBack) {
    const std::vector<BYTE> stored = PatternBytes(5000);
    QueueIntoRing(*ring, stored.data(), int(stored.size()));
    ring->Stop();
    ASSERT_TRUE(ring->IsStopping());

    ring->FinishRead();

    EXPECT_EQ(ring->ReadPos(), 0);
    EXPECT_EQ(ring->WritePos(), 0);
    EXPECT_FALSE(ring->IsStopping());
}

// How long each side of the stress sleeps once it has to wait: for what it
// asked, or until half the ring is stored or free, as the writer thread and
// the producer's copy do.
struct WakeCase {
    const char* name;
    int readerWake;
    int producerWake;
};

const WakeCase kWakes[] = {
    {"ForWhatEachSideAsked", 0, 0},
    {"ForHalfTheRing", int(C / 2), int(C / 2)},
};

class RingStressTest : public RingBufferTest, public testing::WithParamInterface<WakeCase> {};

// Producer and reader on two threads, each waking the other only when it
// waits: any lost wake-up hangs (the watchdog fails it), any lost, repeated or
// reordered byte changes the checksum.
TEST_P(RingStressTest, TwoThreadsPassMillionsOfSmallPiecesWithoutLosingAByteOrAWakeUp) {
    const WakeCase wakes = GetParam();
    constexpr int kWrites = 6'000'000;
    const std::vector<BYTE> source = PatternBytes(1 << 20);
    // The xor before the multiplication makes the sum depend on the order of the bytes, but not on
    // how they are cut into pieces, which differs between the two sides.
    auto checksum = [](uint64_t sum, const BYTE* bytes, int n) {
        for (int i = 0; i < n; ++i) {
            sum = (sum ^ bytes[i]) * 1099511628211ULL;
        }
        return sum;
    };

    uint64_t written = 14695981039346656037ULL;
    std::thread producer([&] {
        std::minstd_rand random(1);
        size_t offset = 0;
        for (int i = 0; i < kWrites; ++i) {
            const int n = int(random() % 64) + 1;
            offset = (offset + n) % (source.size() - 64);
            int granted = n;
            const long position = ring->WaitWrite(&granted, wakes.producerWake);
            ASSERT_EQ(granted, n);
            const BYTE* bytes = source.data() + offset;
            const int untilEnd = int(C - position);
            std::memcpy(ring->Data() + position, bytes, size_t(std::min(n, untilEnd)));
            if (n > untilEnd) {
                std::memcpy(ring->Data(), bytes + untilEnd, size_t(n - untilEnd));
            }
            written = checksum(written, bytes, n);
            ring->WriteDone(n);
        }
        ring->Stop();
    });

    uint64_t read = 14695981039346656037ULL;
    std::minstd_rand random(2);
    for (int reads = 1;; ++reads) {
        if (reads % 64 == 0) {
            Sleep(1); // a slow moment of the reader lets the producer fill the ring and wait
        }
        int amount = int(random() % 16384) + 1;
        const long position = ring->WaitRead(&amount, wakes.readerWake);
        // An amount of 0 means that the ring is stopped and drained, so what was queued before
        // Stop has been read by then.
        if (amount == 0) {
            break;
        }
        // ReadDone gives the region back to the producer, so the checksum has to be taken first.
        read = checksum(read, ring->Data() + position, amount);
        ring->ReadDone(amount);
    }
    // The producer's sum is a plain variable: only after the join may this thread read it.
    producer.join();
    EXPECT_EQ(read, written);
}

INSTANTIATE_TEST_SUITE_P(Sleeps, RingStressTest, testing::ValuesIn(kWakes),
                         [](const testing::TestParamInfo<WakeCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
