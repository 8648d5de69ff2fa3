// Seeded random sequences of host and graph operations played against the real dump object and
// against the model; after every step both must agree. A failure prints its seed and the steps
// that led to it. VXDUMP_MODEL_SEEDS ("7" or "1-200" or "3,9") and VXDUMP_MODEL_STEPS play a
// longer run through ModelRun.ChosenSeeds; raise VXDUMP_TEST_TIMEOUT_MS with them.
// VXDUMP_MODEL_TRACE prints each step before it is played.
#include "tests/model/dump_model.h"
#include "tests/model/model_host.h"
#include "tests/model/steps.h"
#include "tools/common/com_scope.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

constexpr int fixedSteps = 400;

std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

std::string CompareLists(const char* what, const std::vector<std::string>& actual,
                         const std::vector<std::string>& expected) {
    for (size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
        std::string got = i < actual.size() ? actual[i] : "(none)";
        std::string want = i < expected.size() ? expected[i] : "(none)";
        if (got != want) {
            return std::string(what) + " #" + std::to_string(i) + ": product " + got + ", model " +
                   want;
        }
    }
    return {};
}

std::string CompareFile(const char* what, const std::optional<std::vector<BYTE>>& actual,
                        const std::optional<std::vector<BYTE>>& expected) {
    if (!actual || !expected) {
        return actual.has_value() == expected.has_value()
                   ? std::string()
                   : std::string(what) + (actual ? " exists, model has none" : " is missing");
    }
    if (*actual == *expected) {
        return {};
    }
    size_t at = 0;
    while (at < actual->size() && at < expected->size() && (*actual)[at] == (*expected)[at]) {
        ++at;
    }
    return std::string(what) + ": product " + std::to_string(actual->size()) + " bytes, model " +
           std::to_string(expected->size()) + ", first difference at " + std::to_string(at);
}

bool SettlesFile(Op op) {
    return op == Op::GraphStop || op == Op::CloseFile || op == Op::AppendData || op == Op::Recreate;
}

// What differs between product and model after a step; empty when they agree.
std::string Compare(const Step& step, HRESULT actual, HRESULT expected, ModelHost& host,
                    const DumpModel& model) {
    if (actual != expected) {
        return "result: product " + Hex(actual) + ", model " + Hex(expected);
    }
    std::string difference = CompareLists("callback call", host.Calls(), model.Calls());
    if (!difference.empty() || model.WriterRunning()) {
        return difference; // a running writer's file, counter and notices lag behind
    }
    difference = CompareLists("message", host.Messages(), model.Messages());
    if (!difference.empty()) {
        return difference;
    }
    if (host.BytesWritten() != model.BytesWritten()) {
        return "bytes written: product " + std::to_string(host.BytesWritten()) + ", model " +
               std::to_string(model.BytesWritten());
    }
    if (host.OpenMode() != model.OpenMode()) {
        return "open mode: product " + std::to_string(host.OpenMode()) + ", model " +
               std::to_string(model.OpenMode());
    }
    std::optional<std::wstring> name = host.CurrentFile();
    bool named = model.FileName() != NameChoice::None;
    if (name.has_value() != named || (named && *name != host.Path(model.FileName()))) {
        return "current file differs";
    }
    if (SettlesFile(step.op)) {
        for (NameChoice file : {NameChoice::FileA, NameChoice::FileB}) {
            difference = CompareFile(file == NameChoice::FileA ? "a.bin" : "b.bin", host.Disk(file),
                                     model.Disk(file));
            if (!difference.empty()) {
                return difference;
            }
        }
    }
    return difference;
}

Step StopStep() {
    Step step;
    step.op = Op::GraphStop;
    return step;
}

void PlaySeed(unsigned long long seed, int steps) {
    ComScope com;
    ScratchFolder scratch;
    // A folder per seed: a run of many seeds in one test starts each with no files.
    std::wstring folder = scratch.File(L"seed" + std::to_wstring(seed));
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ModelHost host(folder);
    ASSERT_EQ(host.Created(), S_OK) << "the dump and its graph could not be made";
    DumpModel model;
    std::mt19937_64 random(seed);
    std::ostringstream log;
    // A hang prints no failure: with VXDUMP_MODEL_TRACE set every step shows before it runs.
    bool trace = std::getenv("VXDUMP_MODEL_TRACE") != nullptr;
    bool recovering = false;
    for (int i = 0; i < steps; ++i) {
        StepContext context{model.WriterRunning(), model.SizeLimitSet(),
                            host.Graph() == GraphState::Stopped};
        // After a failed state change the runtime's graph keeps a state of its own making
        // (some filters paused, itself stopped), so the host recovers as hosts do, with a stop.
        Step step = recovering ? StopStep() : RandomStep(random, context);
        log << "  " << i << ": " << step.Describe() << "\n";
        if (trace) {
            std::printf("seed %llu step %d: %s\n", seed, i, step.Describe().c_str());
            std::fflush(stdout);
        }
        HRESULT expected = model.Apply(step, host.Graph());
        HRESULT actual = host.Apply(step);
        recovering = FAILED(actual) && (step.op == Op::GraphPause || step.op == Op::GraphRun ||
                                        step.op == Op::DirectRun);
        std::string difference = Compare(step, actual, expected, host, model);
        if (!difference.empty()) {
            FAIL() << "seed " << seed << ", step " << i << " (" << step.Describe()
                   << "): " << difference << "\nreplay: VXDUMP_MODEL_SEEDS=" << seed
                   << " VXDUMP_MODEL_STEPS=" << i + 1 << "\nsteps:\n"
                   << log.str();
        }
    }
}

std::vector<unsigned long long> ChosenSeeds() {
    std::vector<unsigned long long> seeds;
    const char* text = std::getenv("VXDUMP_MODEL_SEEDS");
    std::istringstream list(text ? text : "");
    std::string item;
    while (std::getline(list, item, ',')) {
        size_t dash = item.find('-');
        unsigned long long first = std::strtoull(item.c_str(), nullptr, 10);
        unsigned long long last =
            dash == std::string::npos ? first : std::strtoull(item.c_str() + dash + 1, nullptr, 10);
        for (unsigned long long seed = first; seed <= last; ++seed) {
            seeds.push_back(seed);
        }
    }
    return seeds;
}

int ChosenSteps() {
    const char* text = std::getenv("VXDUMP_MODEL_STEPS");
    return text ? std::atoi(text) : fixedSteps;
}

class ModelSeed : public testing::TestWithParam<unsigned> {};

} // namespace

TEST_P(ModelSeed, ProductAgreesWithModel) {
    PlaySeed(GetParam(), fixedSteps);
}

INSTANTIATE_TEST_SUITE_P(Fixed, ModelSeed, testing::Range(1u, 17u));

TEST(ModelRun, ChosenSeeds) {
    std::vector<unsigned long long> seeds = ChosenSeeds();
    if (seeds.empty()) {
        GTEST_SKIP()
            << "opt-in: VXDUMP_MODEL_SEEDS=1-500 ./run-tests -R ModelRun (seeds or ranges, "
               "comma-separated; VXDUMP_MODEL_STEPS=N sets the steps per seed)";
    }
    for (unsigned long long seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        PlaySeed(seed, ChosenSteps());
        if (HasFailure()) {
            return;
        }
    }
}
