// Completion of the filter in the runtime's graph: the graph counts its renderers again at every
// change from paused to running, so each such run of a stream that has ended completes again,
// once, and an unconnected filter, whose stream never ends, completes at each such run; a Run
// while running sends nothing. Each case runs twice: once with the
// graph's own handling, which passes on one EC_COMPLETE when every renderer has sent its own,
// and once with that handling cancelled, so that every EC_COMPLETE the filter sends is queued.
#include "tests/filter/dump_fixture.h"

#include <evcode.h>

#include <ostream>
#include <tuple>
#include <vector>

namespace {

constexpr DWORD kEventWaitMs = 10000;
// Posted to the graph after each step; the queue hands events out in the order they came.
constexpr long kMarker = EC_USER + 0x5A;

enum class Step { GraphRun, GraphPause, EndOfStream, FilterRun };

struct StepResult {
    Step step;
    int completions; // EC_COMPLETEs queued by the step
};

struct CompletionCase {
    const char* label;
    std::vector<StepResult> steps;
    bool connected = true;
};

void PrintTo(const CompletionCase& c, std::ostream* out) {
    *out << c.label;
}

class CompletionTest
    : public DumpGraphTest,
      public testing::WithParamInterface<std::tuple<CompletionCase, bool /* each filter's */>> {
protected:
    void SetUp() override {
        if (!std::get<0>(GetParam()).connected) {
            ASSERT_EQ(graph.Graph()->RemoveFilter(source->Filter()), S_OK);
        }
        ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
        ASSERT_EQ(graph.Graph()->QueryInterface(IID_PPV_ARGS(&eventSink)), S_OK);
        ASSERT_EQ(graph.Events()->GetEventHandle(reinterpret_cast<OAEVENT*>(&queued)), S_OK);
        if (std::get<1>(GetParam())) {
            ASSERT_EQ(graph.Events()->CancelDefaultHandling(EC_COMPLETE), S_OK);
        }
    }

    HRESULT Take(Step step) {
        switch (step) {
        case Step::GraphRun:
            return graph.Run();
        case Step::GraphPause:
            return graph.Pause();
        case Step::EndOfStream:
            return source->DeliverEndOfStream();
        case Step::FilterRun:
            return filter->Run(0);
        }
        return E_UNEXPECTED;
    }

    // The EC_COMPLETEs queued before a marker posted now. Every step notifies on the test's
    // thread before it returns, so the marker comes after all that the step queued.
    int CompletionsQueued() {
        EXPECT_EQ(eventSink->Notify(kMarker, 0, 0), S_OK);
        int completions = 0;
        for (;;) {
            // The handle stays signalled while the queue holds an event.
            if (WaitForSingleObject(queued, kEventWaitMs) != WAIT_OBJECT_0) {
                ADD_FAILURE() << "the marker never came";
                return -1;
            }
            long code = 0;
            LONG_PTR param1 = 0, param2 = 0;
            if (graph.Events()->GetEvent(&code, &param1, &param2, 0) != S_OK) {
                continue;
            }
            graph.Events()->FreeEventParams(code, param1, param2);
            if (code == kMarker) {
                return completions;
            }
            if (code == EC_COMPLETE) {
                EXPECT_EQ(param1, S_OK);
                ++completions;
            }
        }
    }

    ComPtr<IMediaEventSink> eventSink;
    HANDLE queued = nullptr; // the graph's, not to be closed
};

TEST_P(CompletionTest, EveryRunAfterTheEndOfTheStreamCompletesOnce) {
    const std::vector<StepResult>& steps = std::get<0>(GetParam()).steps;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i);
        ASSERT_EQ(Take(steps[i].step), S_OK);
        EXPECT_EQ(CompletionsQueued(), steps[i].completions);
    }
}

const CompletionCase kCases[] = {
    {"PausedAndRunAgainAfterTheEnd",
     {{Step::GraphRun, 0},
      {Step::EndOfStream, 1},
      {Step::GraphPause, 0},
      {Step::GraphRun, 1},
      {Step::GraphPause, 0},
      {Step::GraphRun, 1}}},
    {"EndedWhilePaused",
     {{Step::GraphPause, 0},
      {Step::EndOfStream, 0},
      {Step::GraphRun, 1},
      {Step::GraphPause, 0},
      {Step::EndOfStream, 0},
      {Step::GraphRun, 1}}},
    {"RunWhileRunning",
     {{Step::GraphRun, 0},
      {Step::EndOfStream, 1},
      {Step::FilterRun, 0},
      {Step::GraphRun, 0},
      {Step::EndOfStream, 0}}},
    // The graph never runs a running filter; its own Run can.
    {"UnconnectedRunWhileRunning",
     {{Step::GraphRun, 1},
      {Step::FilterRun, 0},
      {Step::FilterRun, 0},
      {Step::GraphPause, 0},
      {Step::GraphRun, 1}},
     false},
};

INSTANTIATE_TEST_SUITE_P(Runs, CompletionTest,
                         testing::Combine(testing::ValuesIn(kCases), testing::Bool()),
                         [](const testing::TestParamInfo<CompletionTest::ParamType>& info) {
                             return std::string(std::get<0>(info.param).label) +
                                    (std::get<1>(info.param) ? "_EachFilters" : "_GraphsOwn");
                         });

} // namespace
