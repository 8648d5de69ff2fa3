// The pin's memory allocator against the results IMemAllocator documents: properties and their
// rounding, the commit states and requests no commit can meet, waiting and not waiting for a
// buffer, and memory that outlives a decommit until its last sample comes back; and a GetBuffer
// that may wait, under a lock.
#include "baseclasses/mem_allocator.h"
#include "tests/baseclasses/lock_order_failures.h"
#include "tests/output/import_patch.h"

#include <gtest/gtest.h>
#include <vfwmsgs.h>
#include <winternl.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using Microsoft::WRL::ComPtr;

VXDUMP_IMPORT_SLOT(VirtualAlloc, 16);

namespace {

ComPtr<IMemAllocator> NewAllocator() {
    HRESULT hr = S_OK;
    ComPtr<IMemAllocator> allocator;
    auto* own = new CMemAllocator(TEXT("test allocator"), nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(own->NonDelegatingQueryInterface(IID_PPV_ARGS(&allocator)), S_OK);
    return allocator;
}

ComPtr<IMemAllocator> CommittedAllocator(long buffers, long size, long align = 1, long prefix = 0) {
    ComPtr<IMemAllocator> allocator = NewAllocator();
    ALLOCATOR_PROPERTIES request{buffers, size, align, prefix}, actual{};
    EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(allocator->Commit(), S_OK);
    return allocator;
}

// All `length` bytes from `address` are committed, in one region of one block.
bool IsCommittedMemory(const void* address, size_t length = 1) {
    MEMORY_BASIC_INFORMATION info{};
    return VirtualQuery(address, &info, sizeof info) == sizeof info && info.State == MEM_COMMIT &&
           static_cast<const BYTE*>(address) + length <=
               static_cast<const BYTE*>(info.BaseAddress) + info.RegionSize;
}

TEST(MemAllocator, SetPropertiesRoundsPrefixAndBufferToWholeAlignmentUnits) {
    const struct {
        ALLOCATOR_PROPERTIES request;
        HRESULT result;
        long actualBuffer; // when it succeeds
    } cases[] = {
        {{1, 1000, 1, 0}, S_OK, 1000},
        {{2, 1000, 16, 0}, S_OK, 1008},
        {{2, 1000, 16, 8}, S_OK, 1000},
        {{1, 1, 64, 10}, S_OK, 54},
        {{3, 0, 4, 0}, S_OK, 0},
        {{1, 4096, 4096, 0}, S_OK, 4096},
        {{1, 100, 0, 0}, VFW_E_BADALIGN, 0},
        {{1, 100, 3, 0}, VFW_E_BADALIGN, 0},
        {{1, 100, -8, 0}, VFW_E_BADALIGN, 0},
        {{-1, 100, 1, 0}, E_INVALIDARG, 0},
        {{1, -1, 1, 0}, E_INVALIDARG, 0},
        {{1, 100, 1, -1}, E_INVALIDARG, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.request.cBuffers << " x " << c.request.cbBuffer << " align "
                     << c.request.cbAlign << " prefix " << c.request.cbPrefix);
        ComPtr<IMemAllocator> allocator = NewAllocator();
        ALLOCATOR_PROPERTIES request = c.request, actual{-5, -5, -5, -5};
        ASSERT_EQ(allocator->SetProperties(&request, &actual), c.result);
        ALLOCATOR_PROPERTIES kept{};
        ASSERT_EQ(allocator->GetProperties(&kept), S_OK);
        if (c.result == S_OK) {
            EXPECT_EQ(actual.cBuffers, c.request.cBuffers);
            EXPECT_EQ(actual.cbBuffer, c.actualBuffer);
            EXPECT_EQ(actual.cbAlign, c.request.cbAlign);
            EXPECT_EQ(actual.cbPrefix, c.request.cbPrefix);
            EXPECT_EQ(kept.cbBuffer, c.actualBuffer);
        } else {
            EXPECT_EQ(actual.cbBuffer, -5);
            EXPECT_EQ(kept.cbAlign, 0);
        }
    }
}

TEST(MemAllocator, NullArgumentsAreRefused) {
    ComPtr<IMemAllocator> allocator = NewAllocator();
    ALLOCATOR_PROPERTIES properties{1, 1, 1, 0};
    EXPECT_EQ(allocator->SetProperties(nullptr, &properties), E_POINTER);
    EXPECT_EQ(allocator->SetProperties(&properties, nullptr), E_POINTER);
    EXPECT_EQ(allocator->GetProperties(nullptr), E_POINTER);
    EXPECT_EQ(allocator->GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);
    EXPECT_EQ(allocator->ReleaseBuffer(nullptr), E_POINTER);
}

TEST(MemAllocator, CommitNeedsAlignmentThenSize) {
    const struct {
        const char* what;
        bool set;
        ALLOCATOR_PROPERTIES request;
        HRESULT commit;
    } cases[] = {
        {"never set", false, {}, VFW_E_BADALIGN},
        {"no buffers", true, {0, 100, 1, 0}, VFW_E_SIZENOTSET},
        {"empty buffers", true, {2, 0, 1, 0}, VFW_E_SIZENOTSET},
        {"set", true, {2, 100, 1, 0}, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IMemAllocator> allocator = NewAllocator();
        ALLOCATOR_PROPERTIES request = c.request, actual{};
        if (c.set) {
            ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
        }
        EXPECT_EQ(allocator->Commit(), c.commit);
        ComPtr<IMediaSample> sample;
        EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT),
                  c.commit == S_OK ? S_OK : VFW_E_NOT_COMMITTED);
    }
}

TEST(MemAllocator, CommitStatesGovernPropertiesAndBuffers) {
    ComPtr<IMemAllocator> allocator = CommittedAllocator(2, 100);
    ALLOCATOR_PROPERTIES request{2, 100, 1, 0}, actual{};
    EXPECT_EQ(allocator->Commit(), S_OK);
    EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);

    ComPtr<IMediaSample> first, second, third;
    ASSERT_EQ(allocator->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(allocator->GetBuffer(&second, nullptr, nullptr, 0), S_OK);
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_EQ(allocator->GetBuffer(&third, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    EXPECT_EQ(third.Get(), nullptr);
    EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);

    IMediaSample* const kept = second.Get();
    second.Reset();
    ASSERT_EQ(allocator->GetBuffer(&third, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    EXPECT_EQ(third.Get(), kept);

    EXPECT_EQ(allocator->Decommit(), S_OK);
    EXPECT_EQ(allocator->Decommit(), S_OK);
    EXPECT_EQ(allocator->GetBuffer(&second, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);
    first.Reset();
    third.Reset();
    request.cbBuffer = 200;
    EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(allocator->Commit(), S_OK);
    ASSERT_EQ(allocator->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(first->GetSize(), 200);
}

TEST(MemAllocator, BuffersStartAlignedAfterTheirPrefix) {
    const struct {
        long align, prefix;
    } cases[] = {{1, 0}, {16, 0}, {16, 8}, {64, 100}, {4096, 16}, {131072, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "align " << c.align << " prefix " << c.prefix);
        ComPtr<IMemAllocator> allocator = CommittedAllocator(3, 777, c.align, c.prefix);
        ComPtr<IMediaSample> samples[3];
        for (auto& sample : samples) {
            ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
            BYTE* data = nullptr;
            ASSERT_EQ(sample->GetPointer(&data), S_OK);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % uintptr_t(c.align), 0u);
            ASSERT_GE(sample->GetSize(), 777);
            // The prefix and the whole buffer belong to this sample alone.
            memset(data - c.prefix, 0xA5, size_t(c.prefix + sample->GetSize()));
        }
        for (auto& sample : samples) {
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            EXPECT_EQ(data[-c.prefix], 0xA5);
            EXPECT_EQ(data[sample->GetSize() - 1], 0xA5);
        }
    }
}

// The system aligns a new block to 64 KiB only. For a larger alignment, the hook gives each new
// block the worst such start: 64 KiB past an aligned address, the most the first buffer moves up.
struct MisplacedBlocks {
    static inline decltype(&VirtualAlloc) original = nullptr;
    static inline SIZE_T alignment = 0;

    static LPVOID WINAPI Allocate(LPVOID address, SIZE_T size, DWORD type, DWORD protection) {
        if (address) {
            return original(address, size, type, protection);
        }
        // Finds room, frees it and allocates inside it; another thread may take it meanwhile.
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto* room = static_cast<BYTE*>(
                original(nullptr, size + 2 * alignment, MEM_RESERVE, PAGE_NOACCESS));
            if (!room) {
                return nullptr;
            }
            const ULONG_PTR aligned = (ULONG_PTR(room) + alignment - 1) / alignment * alignment;
            VirtualFree(room, 0, MEM_RELEASE);
            if (LPVOID block =
                    original(reinterpret_cast<LPVOID>(aligned + 65536), size, type, protection)) {
                return block;
            }
        }
        return nullptr;
    }
};

TEST(MemAllocator, BuffersAlignedBeyondTheSystemsBlockAlignmentLieWithinTheirBlock) {
    const struct { long align, prefix; } cases[] = {{131072, 0}, {131072, 24}, {1 << 20, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "align " << c.align << " prefix " << c.prefix);
        ScopedImportPatch misplaced(&importSlot_VirtualAlloc, MisplacedBlocks::Allocate);
        MisplacedBlocks::original = misplaced.Original();
        MisplacedBlocks::alignment = SIZE_T(c.align);
        ComPtr<IMemAllocator> allocator = CommittedAllocator(3, 777, c.align, c.prefix);
        ComPtr<IMediaSample> samples[3];
        for (auto& sample : samples) {
            ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
            BYTE* data = nullptr;
            ASSERT_EQ(sample->GetPointer(&data), S_OK);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % uintptr_t(c.align), 0u);
            EXPECT_TRUE(IsCommittedMemory(data - c.prefix, size_t(c.prefix + sample->GetSize())))
                << "the buffer runs past its block";
        }
    }
}

// The most address space the process has had, and what it has now.
VM_COUNTERS AddressSpace() {
    VM_COUNTERS counters{};
    EXPECT_EQ(NtQueryInformationProcess(GetCurrentProcess(), ProcessVmCounters, &counters,
                                        sizeof counters, nullptr),
              0);
    return counters;
}

// Requests that no commit can meet: more samples than a list can hold, or buffers and samples
// beyond the address space or beyond what the machine can commit (on 64-bit the rows assume a
// machine with less than 250 GB to commit). SetProperties takes them, as the runtime's own
// allocator does; Commit fails at once, without reserving anything first, and leaves the
// allocator as it was.
TEST(MemAllocator, CommitThatCanNeverBeMetFailsAtOnce) {
    const struct {
        const char* what;
        ALLOCATOR_PROPERTIES request;
    } cases[] = {
#ifdef _WIN64
        {"two thousand million samples of one byte", {0x7FFFFFFF, 1, 1, 0}},
#else
        {"more samples than a list holds", {0x20000000, 1, 1, 0}},
        {"two buffers of 2 GB", {2, 0x7FFFFFFF, 1, 0}},
#endif
        {"a million buffers of 1 MB", {1 << 20, 1 << 20, 1, 0}},
        {"a million bytes each made 1 MB by its alignment", {1 << 20, 1, 1 << 20, 0}},
        {"a thousand bytes each after a prefix of 2 GB", {1 << 10, 1, 1, 0x7FFFFFFE}},
        {"the largest count of the largest buffers", {0x7FFFFFFF, 0x7FFFFFFF, 1, 0}},
    };
    // Far below any of the requests, far above what a failed commit may use.
    constexpr SIZE_T kLittle = 64 << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IMemAllocator> allocator = NewAllocator();
        ALLOCATOR_PROPERTIES request = c.request, actual{};
        ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);

        const VM_COUNTERS before = AddressSpace();
        const ULONGLONG started = GetTickCount64();
        EXPECT_EQ(allocator->Commit(), E_OUTOFMEMORY);
        EXPECT_LT(GetTickCount64() - started, 1000u);
        EXPECT_LE(AddressSpace().PeakVirtualSize,
                  std::max(before.PeakVirtualSize, before.VirtualSize + kLittle));

        ComPtr<IMediaSample> sample;
        EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT),
                  VFW_E_NOT_COMMITTED);
        request = {1, 100, 1, 0};
        ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
        ASSERT_EQ(allocator->Commit(), S_OK);
        EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    }
}

TEST(MemAllocator, DecommitFreesTheMemoryWhenTheLastSampleComesBack) {
    ComPtr<IMemAllocator> allocator = CommittedAllocator(2, 65536);
    ComPtr<IMediaSample> first, second;
    ASSERT_EQ(allocator->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(allocator->GetBuffer(&second, nullptr, nullptr, 0), S_OK);
    BYTE* data = nullptr;
    first->GetPointer(&data);

    ASSERT_EQ(allocator->Decommit(), S_OK);
    data[0] = 1; // a sample that is out stays usable
    first.Reset();
    EXPECT_TRUE(IsCommittedMemory(data));
    second.Reset();
    EXPECT_FALSE(IsCommittedMemory(data));
}

TEST(MemAllocator, CommitAfterAPendingDecommitKeepsTheSamplesOut) {
    ComPtr<IMemAllocator> allocator = CommittedAllocator(1, 100);
    ComPtr<IMediaSample> sample, next;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(allocator->Decommit(), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    EXPECT_EQ(allocator->GetBuffer(&next, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    IMediaSample* const kept = sample.Get();
    sample.Reset();
    ASSERT_EQ(allocator->GetBuffer(&next, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    EXPECT_EQ(next.Get(), kept);
}

TEST(MemAllocator, SampleOutKeepsItsAllocator) {
    ComPtr<IMemAllocator> allocator = CommittedAllocator(1, 100);
    ComPtr<IMediaSample> sample;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    const LONG before = CBaseObject::ObjectsActive();
    allocator.Reset();
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    data[99] = 7;
    sample.Reset();
    EXPECT_EQ(CBaseObject::ObjectsActive(), before - 1);
}

TEST(MemAllocator, ReleaseBufferRefusesAForeignSample) {
    ComPtr<IMemAllocator> mine = CommittedAllocator(1, 100), other = CommittedAllocator(1, 100);
    ComPtr<IMediaSample> foreign;
    ASSERT_EQ(other->GetBuffer(&foreign, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(mine->ReleaseBuffer(foreign.Get()), E_INVALIDARG);
    ComPtr<IMediaSample> own;
    EXPECT_EQ(mine->GetBuffer(&own, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
}

TEST(MemAllocator, GetBufferThatMayWaitFailsTheLockOrderUnderALock) {
    ComPtr<IMemAllocator> allocator = CommittedAllocator(2, 100);
    CatchLockOrderFailures catching;
    CCritSec receive("receive", kRankReceive);
    CAutoLock held(&receive);
    // Also while a buffer is free: the caller holds a lock that a return of a sample may need.
    ComPtr<IMediaSample> sample;
    const auto failure =
        LockOrderFailureOf([&] { allocator->GetBuffer(&sample, nullptr, nullptr, 0); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("blocking call \"wait for a free buffer\" while holding \"receive\" "
                            "(rank 200)"),
              std::string::npos)
        << *failure;
    EXPECT_EQ(sample, nullptr);
    // A request that never waits is no blocking call.
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
}

// A sample goes back to its allocator once for each time it was handed out. A return of one
// that is not out is refused: it neither puts the sample on the free list a second time nor gives
// up the reference the sample held on its allocator a second time.
TEST(MemAllocator, ReleaseBufferRefusesASampleThatIsNotOut) {
    const struct {
        const char* what;
        bool direct; // given back by ReleaseBuffer while its caller still holds it
    } cases[] = {{"back through its last Release", false}, {"given back directly", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IMemAllocator> allocator = CommittedAllocator(1, 100);
        const ULONG references = allocator->AddRef(); // the allocator outlives a return too many
        IMediaSample* sample = nullptr;
        ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        if (c.direct) {
            EXPECT_EQ(allocator->ReleaseBuffer(sample), S_OK);
        } else {
            sample->Release();
        }
        EXPECT_EQ(allocator->ReleaseBuffer(sample), E_INVALIDARG);
        if (c.direct) {
            sample->Release(); // its last Release: a second return, refused as well
        }
        EXPECT_EQ(allocator->AddRef(), references + 1);
        allocator->Release();

        ComPtr<IMediaSample> once, twice;
        EXPECT_EQ(allocator->GetBuffer(&once, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
        EXPECT_EQ(allocator->GetBuffer(&twice, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
        once.Reset();
        allocator->Release();
    }
}

// With many buffers every sample still goes back once, in whatever order, and each return finds
// its own sample: all of them can be taken again, and none a second time.
TEST(MemAllocator, ManyBuffersEachGoBackOnceInAnyOrder) {
    constexpr long kBuffers = 10'000;
    ComPtr<IMemAllocator> allocator = CommittedAllocator(kBuffers, 16);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<IMediaSample*> samples(kBuffers);
        for (IMediaSample*& sample : samples) {
            ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
        }
        ComPtr<IMediaSample> extra;
        EXPECT_EQ(allocator->GetBuffer(&extra, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
        std::sort(samples.begin(), samples.end());
        EXPECT_EQ(std::adjacent_find(samples.begin(), samples.end()), samples.end());
        // From the middle outwards, so that neither end of the set goes first.
        std::rotate(samples.begin(), samples.begin() + kBuffers / 2, samples.end());
        for (IMediaSample* sample : samples) {
            sample->Release();
        }
        EXPECT_EQ(allocator->ReleaseBuffer(samples.front()), E_INVALIDARG);
        EXPECT_EQ(allocator->ReleaseBuffer(samples.back()), E_INVALIDARG);
    }
}

} // namespace
