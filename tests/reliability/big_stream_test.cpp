// A stream of more than 4 GiB through a real graph into a file on disk, checked against a
// checksum taken while it was generated, so that neither side holds it in memory.
#include "tests/reliability/module_dump.h"

#include <memory>

namespace {

constexpr LONGLONG kStreamBytes = (4LL << 30) + (512 << 10);
// At this size the stream is 4096 full samples and a last one of 524288 bytes, so the end of the
// stream also covers a sample shorter than its buffer.
constexpr long kSampleBytes = 1 << 20;
constexpr LONGLONG kSpareDiskBytes = 1LL << 30;

// Test runs side by side on one machine (copies of the suite) write their big streams to the same
// disk: each takes a lock on a file of the machine's /tmp for its stream, so that they do not
// fill the disk under each other and the cases beside them; a run that finds it taken skips.
// Wine keeps the lock as a lock on the Linux file, which every prefix's server sees.
class MachineWideLock {
public:
    explicit MachineWideLock(const wchar_t* path)
        : file(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {
        OVERLAPPED at{};
        held = file != INVALID_HANDLE_VALUE &&
               LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
    }
    ~MachineWideLock() {
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file); // which ends the lock
        }
    }
    MachineWideLock(const MachineWideLock&) = delete;
    MachineWideLock& operator=(const MachineWideLock&) = delete;

    bool held = false;

private:
    HANDLE file;
};

// The stream's 64-bit words, each a mix of its index, chained so that a lost, doubled or moved
// word changes the sum.
struct StreamChecksum {
    // Each step can be undone (adding a constant, xor with the value's own right shift,
    // multiplying by an odd number), so two different indexes give two different words and no two
    // words of the stream are equal.
    static unsigned long long Word(unsigned long long index) {
        unsigned long long z = index + 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        return z ^ (z >> 31);
    }
    void Add(const unsigned long long* words, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            // The multiplication after the xor makes the sum depend on the order of the words. The
            // sum carries over between calls, so 1 MiB pieces while generating and 8 MiB pieces
            // while reading back give the same result.
            sum = (sum ^ words[i]) * 0x100000001B3ull;
        }
    }
    unsigned long long sum = 0xCBF29CE484222325ull;
};

struct Generator {
    long Fill(BYTE* buffer, long size) {
        const LONGLONG left = kStreamBytes - produced;
        // The minimum is taken in 64 bits because left starts above 4 GiB, and the cast then fits
        // since the result is at most kSampleBytes. The length must be a multiple of 8, as only
        // whole words are written; it is for 1 MiB buffers and for the last 524288 bytes.
        const long length = long(std::min<LONGLONG>({left, size, kSampleBytes}));
        auto* words = reinterpret_cast<unsigned long long*>(buffer);
        const size_t count = size_t(length) / sizeof(*words);
        const auto first = static_cast<unsigned long long>(produced) / sizeof(*words);
        for (size_t i = 0; i < count; ++i) {
            words[i] = StreamChecksum::Word(first + i);
        }
        checksum.Add(words, count);
        produced += length;
        return length;
    }
    LONGLONG produced = 0;
    StreamChecksum checksum;
};

StreamChecksum ChecksumOfFile(const std::wstring& path, LONGLONG* size) {
    StreamChecksum checksum;
    *size = 0;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    // A file that cannot be opened gives size 0 and the starting sum, so the caller's size check
    // fails.
    if (file == INVALID_HANDLE_VALUE) {
        return checksum;
    }
    std::vector<unsigned long long> chunk((8 << 20) / sizeof(unsigned long long));
    DWORD read = 0;
    // At the end of the file ReadFile succeeds with 0 bytes. A read error ends the loop too and
    // shows as a size that is too small.
    while (ReadFile(file, chunk.data(), DWORD(chunk.size() * sizeof(chunk[0])), &read, nullptr) &&
           read > 0) {
        checksum.Add(chunk.data(), read / sizeof(chunk[0]));
        *size += read;
    }
    CloseHandle(file);
    return checksum;
}

TEST(BigStream, MoreThanFourGibibytesReachTheFileWholeAndInOrder) {
    ComScope com;
    MachineWideLock oneAtATime(L"Z:\\tmp\\vxdump-big-stream.lock");
    if (!oneAtATime.held) {
        GTEST_SKIP() << "another test run on this machine is writing its big stream (the lock of "
                        "/tmp/vxdump-big-stream.lock)";
    }
    ScratchFolder scratch;
    ULARGE_INTEGER available{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(scratch.Path().c_str(), &available, nullptr, nullptr));
    if (LONGLONG(available.QuadPart) < kStreamBytes + kSpareDiskBytes) {
        GTEST_SKIP() << "needs " << (kStreamBytes + kSpareDiskBytes) << " bytes free, the disk has "
                     << available.QuadPart;
    }
    const std::wstring path = scratch.File(L"big.bin");
    TestGraph graph;
    ComPtr<PushSource> source = PushSource::Create();
    ModuleDump dump;
    ASSERT_EQ(dump.Create(), S_OK);
    source->SetAllocatorRequest(4, kSampleBytes);
    ASSERT_EQ(graph.AddFilter(source->Filter(), L"Source"), S_OK);
    ASSERT_EQ(graph.AddFilter(dump.filter.Get(), L"Dump"), S_OK);
    ASSERT_EQ(graph.ConnectDirect(source->OutputPin(), dump.pin.Get()), S_OK);
    ASSERT_EQ(dump.sink->SetFileName(path.c_str(), nullptr), S_OK);

    auto generator = std::make_shared<Generator>();
    PushStream stream;
    stream.fill = [generator](BYTE* buffer, long size) { return generator->Fill(buffer, size); };
    stream.next = [generator](PushSample&) { return generator->produced < kStreamBytes; };
    stream.reuseSamples = true;
    source->SetStream(std::move(stream));

    ASSERT_EQ(graph.Run(), S_OK);
    EXPECT_EQ(graph.WaitForComplete(150'000), S_OK);
    ASSERT_TRUE(source->WaitForStream(10'000));
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(source->StreamResults().failure, S_OK);
    EXPECT_EQ(dump.BytesWritten(), kStreamBytes);
    EXPECT_EQ(dump.dispatch->CloseFile(), S_OK);

    LONGLONG size = 0;
    const StreamChecksum written = ChecksumOfFile(path, &size);
    DeleteFileW(path.c_str());
    EXPECT_EQ(size, kStreamBytes);
    EXPECT_EQ(written.sum, generator->checksum.sum);
}

} // namespace
