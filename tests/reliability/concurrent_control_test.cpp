// The host calling every control method from several threads while the graph streams and changes
// state: no crash, no hang, and no callback ever called with another function's context.
#include "tests/reliability/module_dump.h"

#include <objbase.h>

#include <array>
#include <atomic>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

namespace {

constexpr int kHostThreads = 4;
constexpr DWORD kHammerMs = 3000;

// Each callback function has its own context; a call that brings another one is a torn pair.
std::atomic<int> tornPairs{0};
// Counts matching and torn calls alike, so that zero torn pairs cannot come from callbacks that
// did not run.
std::atomic<long long> payloadCalls{0};

template <int Tag> struct Context { int tag = Tag; };

template <int Tag> void Check(void* context) {
    // OnBuffer<1> called with contextB reads tag 2 and counts as torn, and so does a null context,
    // since a function is installed here only together with its own context.
    if (!context || static_cast<Context<Tag>*>(context)->tag != Tag) {
        ++tornPairs;
    }
    ++payloadCalls;
}

template <int Tag> int __cdecl OnBuffer(BYTE*, int, BOOL, void* context) {
    Check<Tag>(context);
    return 1;
}
template <int Tag> int __cdecl OnTimed(LONGLONG, BYTE*, int, void* context) {
    Check<Tag>(context);
    return 1;
}
template <int Tag> int __cdecl OnSample(LONGLONG, LONGLONG, BOOL, BYTE*, int, void* context) {
    Check<Tag>(context);
    return 1;
}
template <int Tag> int __cdecl OnFlagged(BYTE*, int, BOOL, BOOL, void* context) {
    Check<Tag>(context);
    return 1;
}

// These live as long as the program, so a pointer the filter still holds when a test ends stays
// valid. Tag 1 functions must be installed with contextA and tag 2 functions with contextB, or
// Check reports torn pairs that are the test's own doing.
Context<1> contextA;
Context<2> contextB;

// One round of every control method a host has, with arguments that vary by round.
void CallEveryMethod(ModuleDump& dump, const std::wstring& path, unsigned round, bool callbacks) {
    // A thread's rounds go up by 4 and keep their parity, so threads 0 and 2 pass the even
    // arguments while 1 and 3 pass the odd ones, and the settings are contested throughout. The
    // results of the control calls are ignored because they depend on who came first.
    const bool odd = round % 2 != 0;
    if (callbacks) {
        // 5 and the step of 4 share no factor, so each thread passes through all the cases: thread
        // 0 has rounds 0, 4, 8, 12, 16 and takes cases 0, 4, 3, 2, 1.
        switch (round % 5) {
        case 0:
            dump.dispatch4->SetBufferCallback(&contextA, OnBuffer<1>);
            dump.dispatch4->SetTimedBufferCallback(&contextB, OnTimed<2>);
            break;
        case 1:
            // Function and context both change against case 0, so a call that saw half of the
            // update would bring OnBuffer<2> together with contextA.
            dump.dispatch4->SetBufferCallback(&contextB, OnBuffer<2>);
            dump.dispatch5->SetSampleCallback(&contextA, OnSample<1>);
            break;
        case 2:
            dump.dispatch4->SetBufferCallback(nullptr, nullptr);
            dump.dispatch5->SetFlaggedBufferCallback(&contextB, OnFlagged<2>);
            break;
        case 3:
            dump.dispatch4->SetTimedBufferCallback(nullptr, nullptr);
            dump.dispatch5->SetSampleCallback(&contextB, OnSample<2>);
            break;
        default:
            dump.dispatch5->SetSampleCallback(nullptr, nullptr);
            dump.dispatch5->SetFlaggedBufferCallback(&contextA, OnFlagged<1>);
            dump.dispatch4->SetTimedBufferCallback(&contextA, OnTimed<1>);
        }
    }
    dump.dispatch4->SetMpegEndCodes(odd);
    dump.dispatch4->SetFramedOutput(!odd);
    dump.dispatch2->SetOpenMode(odd ? 2 : 1);
    LONG mode = 0;
    dump.dispatch2->GetOpenMode(&mode);
    LONGLONG written = 0;
    dump.dispatch3->GetBytesWritten(&written);
    // 1 TiB is out of reach here: with samples of at most 9999 bytes it would take some 110
    // million of them.
    dump.dispatch3->SetSizeLimit(nullptr, 0, odd ? 0 : (1LL << 40));
    dump.dispatch3->SetFailureWindow(nullptr, 0);
    dump.dispatch->SetErrorWindow(nullptr, LONG(round));
    LPOLESTR name = nullptr;
    dump.sink->GetCurFile(&name, nullptr);
    // The caller owns the returned name; if the call gave none, the pointer is still null and
    // CoTaskMemFree ignores it.
    CoTaskMemFree(name);
    // 7 and 4 share no factor either, so every thread gets to rename: thread 0 at round 0, 3 at 7,
    // 2 at 14 and 1 at 21.
    if (round % 7 == 0) {
        dump.sink->SetFileName(path.c_str(), nullptr);
    }
    dump.dispatch->CloseFile();
    const BYTE extra[3] = {1, 2, 3};
    dump.dispatch->AppendData(extra, sizeof(extra));
    ComPtr<ISpecifyPropertyPages> pages;
    if (SUCCEEDED(dump.filter.As(&pages))) {
        CAUUID ids{};
        if (SUCCEEDED(pages->GetPages(&ids))) {
            CoTaskMemFree(ids.pElems);
        }
    }
    ComPtr<IMediaSeeking> seeking;
    dump.filter.As(&seeking);
}

class ConcurrentControlTest : public ModuleGraphTest, public testing::WithParamInterface<bool> {};

TEST_P(ConcurrentControlTest, EveryMethodFromSeveralThreadsWhileStreamingNeitherCrashesNorHangs) {
    const bool callbacks = GetParam();
    // The counters are globals shared by both parameter runs, so each run starts them again from
    // zero.
    tornPairs = 0;
    payloadCalls = 0;
    ASSERT_EQ(dump.sink->SetFileName(path.c_str(), nullptr), S_OK);
    if (callbacks) {
        ASSERT_EQ(dump.dispatch4->SetBufferCallback(&contextA, OnBuffer<1>), S_OK);
    }
    // The stream's callback is handed to the source, so what it uses is held by shared pointers
    // and not by references to this function's locals.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto counter = std::make_shared<unsigned>(0);
    PushStream stream;
    stream.next = [stop, counter](PushSample& sample) {
        const unsigned n = (*counter)++;
        // Lengths run from 1000 to 9999 bytes, so the four bytes overwritten below always exist.
        sample.bytes = Pattern(1000 + n % 9000, n);
        if (n % 3 == 0) {
            sample.bytes[0] = sample.bytes[1] = 0;
            sample.bytes[2] = 1;
            sample.bytes[3] = 0xB3;
        }
        sample.sync = n % 2 == 0;
        // Every fourth sample (n = 3, 7, 11) carries no times; the others are 400'000 units of 100
        // ns, or 40 ms, apart.
        sample.hasStart = sample.hasStop = n % 4 != 3;
        sample.start = REFERENCE_TIME(n) * 400'000;
        sample.stop = sample.start + 400'000;
        return !stop->load();
    };
    stream.endOfStream = false;
    source->SetStream(std::move(stream));

    std::atomic<bool> hammering{true};
    std::vector<std::thread> hosts;
    for (int t = 0; t < kHostThreads; ++t) {
        // The thread number is copied because the loop changes it; the rest is captured by
        // reference, so the threads must be joined before this function returns.
        hosts.emplace_back([&, t] {
            // COM is set up per thread, so each host thread enters and leaves it for itself.
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (unsigned round = unsigned(t); hammering.load(); round += kHostThreads) {
                CallEveryMethod(dump, path, round, callbacks);
            }
            CoUninitialize();
        });
    }
    const ULONGLONG end = GetTickCount64() + kHammerMs;
    for (int cycle = 0; GetTickCount64() < end; ++cycle) {
        // Only EXPECT is used until the threads are joined: an ASSERT would return early and
        // destroy joinable threads, which terminates the program.
        EXPECT_EQ(graph.Run(), S_OK);
        Sleep(50);
        // Even cycles stop and odd ones pause, so Run is called from both states.
        EXPECT_EQ(cycle % 2 ? graph.Pause() : graph.Stop(), S_OK);
    }
    hammering = false;
    for (std::thread& host : hosts) {
        host.join();
    }
    // The stream has no end of its own, so the flag must be raised before WaitForStream can
    // succeed.
    stop->store(true);
    EXPECT_EQ(graph.Stop(), S_OK);
    EXPECT_TRUE(source->WaitForStream(10'000));
    EXPECT_EQ(tornPairs.load(), 0);
    if (callbacks) {
        EXPECT_GT(payloadCalls.load(), 0);
    }
    EXPECT_GT(source->DeliveredCount(), 0u);

    // Afterwards the filter records as ever.
    if (!callbacks) {
        // The threads leave behind whatever was set last, perhaps mode 2 or end codes, so these
        // are put back before a file is compared byte for byte.
        ASSERT_EQ(dump.dispatch->CloseFile(), S_OK);
        ASSERT_EQ(dump.dispatch2->SetOpenMode(1), S_OK);
        ASSERT_EQ(dump.dispatch3->SetSizeLimit(nullptr, 0, 0), S_OK);
        ASSERT_EQ(dump.dispatch4->SetMpegEndCodes(0), S_OK);
        source->ClearStream();
        const Bytes a = Pattern(150'000, 1);
        RecordFile(path, {a});
        EXPECT_EQ(ReadFileBytes(path), a);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ConcurrentControlTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Callbacks" : "File";
                         });

} // namespace
