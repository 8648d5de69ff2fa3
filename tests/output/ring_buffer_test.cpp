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
// The ring's general form: reads up to half the ring, sleeps as short as each side asks.
using WideRing = CRingBuff<unsigned char*, long, C>;

// Brings an empty ring's two positions to `position` through its own
// operations, as a run of writes and reads would.
template <typename Ring> void MoveEmptyRingTo(Ring& ring, long position) {
    while (ring.WritePos() < position) {
        int amount = int(std::min<long>(position - ring.WritePos(), Ring::kMaxRead));
        ring.AcquireWrite(&amount);
        ring.CommitWrite(amount);
        ring.AcquireRead(&amount);
        ring.CommitRead(amount);
    }
}

template <typename Ring> std::unique_ptr<Ring> CommittedRing() {
    auto ring = std::make_unique<Ring>();
    EXPECT_TRUE(ring->IsUsable());
    EXPECT_TRUE(ring->Commit());
    return ring;
}

class RingBufferTest : public testing::Test {
protected:
    std::unique_ptr<CDumpRing> ring = CommittedRing<CDumpRing>();
};

TEST(RingMemoryTest, DumpRingCommitsItsPieceAroundTheRingOnlyWhenAskedAndOnce) {
    EXPECT_EQ(CDumpRing::kRegionSize, SIZE_T(C) + SIZE_T(kPiece));
    CDumpRing ring;
    ASSERT_TRUE(ring.IsUsable());
    EXPECT_FALSE(ring.IsCommitted());
    MEMORY_BASIC_INFORMATION region{};
    ASSERT_NE(VirtualQuery(ring.Data(), &region, sizeof region), 0u);
    EXPECT_EQ(region.State, DWORD(MEM_RESERVE));

    ASSERT_TRUE(ring.Commit());
    ASSERT_TRUE(ring.Commit());
    ASSERT_NE(VirtualQuery(ring.Data() - kPiece / 2, &region, sizeof region), 0u);
    EXPECT_EQ(region.State, DWORD(MEM_COMMIT));
    EXPECT_EQ(region.RegionSize, CDumpRing::kRegionSize);
}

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

const ReadCase kReadCases[] = {
    {"WithinTheRing", 0, 300000, kPiece, kPiece, 0, kPiece},
    {"EndingExactlyAtTheEnd", C - kPiece, kPiece, kPiece, kPiece, C - kPiece, 0},
    {"HeadCopiedAboveTheRing", C - 65536, kPiece, kPiece, kPiece, C - 65536, 65536},
    {"LongestHeadCopiedAboveTheRing", C - 65536, kPiece + 1000, kPiece, kPiece, C - 65536, 65536},
    {"TailMovedBelowTheRing", C - 32768, kPiece, kPiece, kPiece, -32768, 98304},
    {"LongestTailMovedBelowTheRing", C - 65535, kPiece, kPiece, kPiece, -65535, 65537},
    {"ShortOfDataLoweredToWhatIsStored", C - 1000, 5000, kPiece, 5000, -1000, 4000},
    {"LargestReadWithTheLongestMovedTail", C - 524287, 1048576, 1048576, 1048576, -524287, 524289},
};

// Each case on every ring whose reads it fits: the dump's ring and the general one.
template <typename Ring> void ReadsOneContiguousRegion(const ReadCase& c) {
    if (c.request > Ring::kMaxRead) {
        return;
    }
    const std::unique_ptr<Ring> ring = CommittedRing<Ring>();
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

class RingReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(RingReadTest, HandsOutTheStoredBytesAsOneContiguousRegion) {
    ReadsOneContiguousRegion<CDumpRing>(GetParam());
    ReadsOneContiguousRegion<WideRing>(GetParam());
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

// Producer and reader on two threads, each waking the other only when it
// waits: any lost wake-up hangs (the watchdog fails it), any lost, repeated or
// reordered byte changes the checksum. Each side sleeps for what it asked, or
// until half the ring is stored or free, as the writer thread and the
// producer's copy do (the dump's ring makes that its floor).
template <typename Ring> void PassMillionsOfSmallPieces(int readerWake, int producerWake) {
    constexpr int kWrites = 6'000'000;
    const std::unique_ptr<Ring> ring = CommittedRing<Ring>();
    const std::vector<BYTE> source = PatternBytes(1 << 20);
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
            const long position = ring->WaitWrite(&granted, producerWake);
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
        const long position = ring->WaitRead(&amount, readerWake);
        if (amount == 0) {
            break;
        }
        read = checksum(read, ring->Data() + position, amount);
        ring->ReadDone(amount);
    }
    producer.join();
    EXPECT_EQ(read, written);
}

TEST(RingStressTest, EachSideSleepsForWhatItAsked) {
    PassMillionsOfSmallPieces<WideRing>(0, 0);
}

TEST(RingStressTest, EachSideSleepsForHalfTheRing) {
    PassMillionsOfSmallPieces<WideRing>(int(C / 2), int(C / 2));
}

TEST(RingStressTest, DumpRingsFloorSkipsTheLookWhileTheOtherSideCannotBeSatisfied) {
    PassMillionsOfSmallPieces<CDumpRing>(0, 0);
}

} // namespace
