// Many graphs made and started at once as the first thing a process does, as a capture host that
// records all its streams from the moment it starts: every graph runs, every file holds exactly
// what its source sent, and the teardown ends. Each case runs in a process of its own, so that
// whatever the module, the runtime and the process make on first use is made by these graphs,
// racing one another.
#include "tests/reliability/module_dump.h"
#include "tests/support/start_line.h"

#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace {

constexpr int kSamples = 9;
constexpr size_t kSampleBytes = 100'000; // pieces of the file cross the samples' edges

// The payloads of graph `index`: its own bytes, so that a file written by another graph shows.
std::vector<Bytes> PayloadsOf(int index) {
    std::vector<Bytes> payloads;
    for (int i = 0; i < kSamples; ++i) {
        payloads.push_back(Pattern(kSampleBytes + size_t(i), unsigned(index * kSamples + i)));
    }
    return payloads;
}

// One graph on a thread of its own: made, then run at the start line with a streaming thread
// of its source, stopped once the stream is complete, and taken down. What went wrong is told
// in `failures`, read once the thread has ended.
void RecordOneGraph(const std::wstring& path, int index, StartLine& start, std::string& failures) {
    std::ostringstream told;
    {
        ComScope com;
        TestGraph graph;
        ComPtr<PushSource> source = PushSource::Create();
        ModuleDump dump;
        HRESULT made = com.Result();
        for (HRESULT step : {graph.CreateResult(), dump.Create()}) {
            made = FAILED(made) ? made : step;
        }
        if (SUCCEEDED(made)) {
            source->SetAllocatorRequest(4, 1 << 17);
            std::vector<PushSample> samples;
            for (Bytes& payload : PayloadsOf(index)) {
                samples.push_back(Payload(std::move(payload)));
            }
            source->SetStream(std::move(samples));
            for (HRESULT step : {graph.AddFilter(source->Filter(), L"Source"),
                                 graph.AddFilter(dump.filter.Get(), L"Dump"),
                                 graph.ConnectDirect(source->OutputPin(), dump.pin.Get()),
                                 dump.sink->SetFileName(path.c_str(), nullptr)}) {
                made = FAILED(made) ? made : step;
            }
        }
        start.Arrive();
        if (FAILED(made)) {
            told << " not made: 0x" << std::hex << made;
        } else if (HRESULT ran = graph.Run(); ran != S_OK) {
            told << " Run: 0x" << std::hex << ran;
        } else if (HRESULT completed = graph.WaitForComplete(30000); completed != S_OK) {
            told << " completion: 0x" << std::hex << completed;
        }
        if (HRESULT stopped = graph.Stop(); stopped != S_OK) {
            told << " Stop: 0x" << std::hex << stopped;
        }
        if (dump.dispatch) {
            dump.dispatch->CloseFile();
        }
    }
    if (told.str().empty() && ReadFileBytes(path) != Concatenation(PayloadsOf(index))) {
        told << " file differs from the stream";
    }
    if (!told.str().empty()) {
        failures = "graph " + std::to_string(index) + told.str();
    }
}

struct Start {
    int graphs;
    int round; // the same start again, each time in a new process
};

class GraphsStartedTogether : public testing::TestWithParam<Start> {};

TEST_P(GraphsStartedTogether, AllRunAndRecordEveryByte) {
    const int count = GetParam().graphs;
    ScratchFolder scratch;
    StartLine start(count);
    std::vector<std::string> failures{size_t(count), std::string()};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back(RecordOneGraph, scratch.File(L"graph" + std::to_wstring(i) + L".bin"),
                             i, std::ref(start), std::ref(failures[size_t(i)]));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::string& failure : failures) {
        EXPECT_TRUE(failure.empty()) << failure;
    }
}

std::vector<Start> Starts() {
    std::vector<Start> starts;
    for (int graphs : {16, 64}) {
        for (int round = 1; round <= 20; ++round) {
            starts.push_back({graphs, round});
        }
    }
    return starts;
}

INSTANTIATE_TEST_SUITE_P(FirstInTheProcess, GraphsStartedTogether, testing::ValuesIn(Starts()),
                         [](const testing::TestParamInfo<Start>& info) {
                             return std::to_string(info.param.graphs) + "GraphsRound" +
                                    std::to_string(info.param.round);
                         });

} // namespace
