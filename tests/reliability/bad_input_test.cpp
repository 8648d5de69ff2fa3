// Bad input through the module: null, negative, over-long and out-of-range arguments, samples a
// graph should not send, and calls in the wrong state. Each gets a clear result, and the filter
// records the next file whole.
#include "tests/reliability/module_dump.h"
#include "tests/support/fake_sample.h"

#include <vfwmsgs.h>

#include <climits>
#include <functional>
#include <ostream>

namespace {

// One call and the exact result it must give. The calls run in table order on one shared dump, so
// a setting that an entry changes stays in force for the entries after it.
struct BadCall {
    const char* label;
    std::function<HRESULT(ModuleDump&)> call;
    HRESULT expected;
};

const BYTE kSomeBytes[16] = {1, 2, 3};

// Refused calls sit next to calls that are accepted with S_OK although their value is odd: open
// mode -7, a size limit of -1 and null callbacks. The accepted ones leave their value behind,
// which is why a recording afterwards has to set mode and limit again. The over-long names are
// matched against the bare Win32 code, not against a value made with HRESULT_FROM_WIN32.
const BadCall kBadCalls[] = {
    {"SetFileName without a name",
     [](ModuleDump& d) { return d.sink->SetFileName(nullptr, nullptr); }, E_POINTER},
    {"SetFileName of 261 characters",
     [](ModuleDump& d) { return d.sink->SetFileName(std::wstring(261, L'a').c_str(), nullptr); },
     HRESULT(ERROR_FILENAME_EXCED_RANGE)},
    {"SetFileName of 40000 characters",
     [](ModuleDump& d) { return d.sink->SetFileName(std::wstring(40000, L'a').c_str(), nullptr); },
     HRESULT(ERROR_FILENAME_EXCED_RANGE)},
    {"GetCurFile without an out-pointer",
     [](ModuleDump& d) {
         // The type is a valid target, so that the missing name pointer alone can cause the
         // refusal.
         AM_MEDIA_TYPE type;
         return d.sink->GetCurFile(nullptr, &type);
     },
     E_POINTER},
    {"AppendData without bytes", [](ModuleDump& d) { return d.dispatch->AppendData(nullptr, 5); },
     E_POINTER},
    {"AppendData of -1 bytes", [](ModuleDump& d) { return d.dispatch->AppendData(kSomeBytes, -1); },
     E_INVALIDARG},
    {"AppendData of INT_MIN bytes",
     [](ModuleDump& d) { return d.dispatch->AppendData(kSomeBytes, INT_MIN); }, E_INVALIDARG},
    {"SetErrorWindow without a window",
     [](ModuleDump& d) { return d.dispatch->SetErrorWindow(nullptr, -1); }, E_FAIL},
    {"GetOpenMode without an out-pointer",
     [](ModuleDump& d) { return d.dispatch2->GetOpenMode(nullptr); }, E_POINTER},
    {"GetBytesWritten without an out-pointer",
     [](ModuleDump& d) { return d.dispatch3->GetBytesWritten(nullptr); }, E_POINTER},
    {"GetPages without an out-pointer",
     [](ModuleDump& d) {
         ComPtr<ISpecifyPropertyPages> pages;
         EXPECT_EQ(d.filter.As(&pages), S_OK);
         return pages->GetPages(nullptr);
     },
     E_POINTER},
    {"QueryInterface without an out-pointer",
     [](ModuleDump& d) { return d.filter->QueryInterface(IID_IFileSinkFilter, nullptr); },
     E_POINTER},
    {"GetState without an out-pointer",
     [](ModuleDump& d) { return d.filter->GetState(0, nullptr); }, E_POINTER},
    {"FindPin of another name",
     [](ModuleDump& d) {
         ComPtr<IPin> other;
         return d.filter->FindPin(L"Output", &other);
     },
     VFW_E_NOT_FOUND},
    {"Receive without a sample", [](ModuleDump& d) { return d.input->Receive(nullptr); },
     E_POINTER},
    {"NotifyAllocator without an allocator",
     [](ModuleDump& d) { return d.input->NotifyAllocator(nullptr, FALSE); }, E_POINTER},
    {"open mode out of range", [](ModuleDump& d) { return d.dispatch2->SetOpenMode(-7); }, S_OK},
    {"negative size limit", [](ModuleDump& d) { return d.dispatch3->SetSizeLimit(nullptr, 0, -1); },
     S_OK},
    {"callback setters with null functions",
     [](ModuleDump& d) {
         // S_OK is 0, so the combined value is S_OK only if each of the four calls returned it.
         // The operator does not short-circuit, so all four are made even after a failure.
         return d.dispatch4->SetBufferCallback(nullptr, nullptr) |
                d.dispatch4->SetTimedBufferCallback(nullptr, nullptr) |
                d.dispatch5->SetSampleCallback(nullptr, nullptr) |
                d.dispatch5->SetFlaggedBufferCallback(nullptr, nullptr);
     },
     S_OK},
};

class BadInputTest : public ModuleGraphTest {
protected:
    // A recording after the bad input: nothing of it is left in the settings or the file.
    void ExpectAWholeRecording() {
        // Replaces the mode -7 and the limit -1 that the table of bad calls leaves in the dump;
        // tests that never changed them are not affected by setting them.
        ASSERT_EQ(dump.dispatch2->SetOpenMode(1), S_OK);
        ASSERT_EQ(dump.dispatch3->SetSizeLimit(nullptr, 0, 0), S_OK);
        const Bytes a = Pattern(250'000, 1), b = Pattern(17, 2);
        RecordFile(path, {a, b});
        EXPECT_EQ(ReadFileBytes(path), Concatenation({a, b}));
        // The count must be that of this recording alone, 250000 + 17 = 250017, even where the
        // same filter has written another file before.
        EXPECT_EQ(dump.BytesWritten(), LONGLONG(a.size() + b.size()));
    }
};

TEST_F(BadInputTest, EveryMethodGivesAClearResultForBadArgumentsAndChangesNothingElse) {
    // Named before the loop, so that the refused names have something they could wrongly replace.
    ASSERT_EQ(dump.sink->SetFileName(path.c_str(), nullptr), S_OK);
    for (const BadCall& bad : kBadCalls) {
        SCOPED_TRACE(bad.label);
        EXPECT_EQ(bad.call(dump), bad.expected);
    }
    LONG mode = 0;
    EXPECT_EQ(dump.dispatch2->GetOpenMode(&mode), S_OK);
    EXPECT_EQ(mode, -7) << "stored unchecked";
    LPOLESTR name = nullptr;
    EXPECT_EQ(dump.sink->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(std::wstring(name ? name : L""), path) << "the refused names left the name alone";
    // GetCurFile allocates the string and the caller owns it. A null name, after a failed call, is
    // harmless here.
    CoTaskMemFree(name);
    ExpectAWholeRecording();
}

ComPtr<FakeSample> SampleOf(Bytes bytes) {
    return FakeSample::Create(std::move(bytes));
}

// Samples no well-behaved source sends, mixed into a real stream: only payloads that can be read
// reach the file, in order.
TEST_F(BadInputTest, SamplesThatCannotBeReadAreRefusedAndEmptyOnesAddNothing) {
    const Bytes a = Pattern(100'000, 3), untimed = Pattern(9000, 4), b = Pattern(150'000, 5);
    ASSERT_EQ(dump.sink->SetFileName(path.c_str(), nullptr), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    DeliverAll({Payload(a), Payload({})});

    ComPtr<FakeSample> pointerFails = SampleOf(Pattern(5000, 6));
    // The failure to give a pointer has to come back from Receive unchanged.
    pointerFails->SetPointerResult(E_UNEXPECTED);
    EXPECT_EQ(dump.input->Receive(pointerFails.Get()), E_UNEXPECTED);
    ComPtr<FakeSample> timeFails = SampleOf(untimed);
    timeFails->SetSyncPointAnswer(S_OK);
    // A sample without a time still has a readable payload, so its 9000 bytes belong in the file.
    timeFails->SetTimeResult(VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(dump.input->Receive(timeFails.Get()), S_OK);
    ComPtr<FakeSample> empty = SampleOf(Pattern(64, 7));
    empty->SetActualLength(0);
    EXPECT_EQ(dump.input->Receive(empty.Get()), S_OK);
    // The empty sample is accepted and counts as processed, the second one fails, and the third is
    // never reached. If it were, its 9000 bytes would stand in the file twice; the expected total
    // is 100000 + 9000 + 150000 = 259000.
    IMediaSample* samples[] = {empty.Get(), pointerFails.Get(), timeFails.Get()};
    long processed = -1;
    EXPECT_EQ(dump.input->ReceiveMultiple(samples, 3, &processed), E_UNEXPECTED);
    EXPECT_EQ(processed, 1) << "stops at the sample it cannot read";

    DeliverAll({Payload(b)});
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(dump.dispatch->CloseFile(), S_OK);
    EXPECT_EQ(ReadFileBytes(path), Concatenation({a, untimed, b}));
    EXPECT_EQ(dump.BytesWritten(), LONGLONG(a.size() + untimed.size() + b.size()));
}

struct LyingSample {
    const char* label;
    // The bytes that the buffer really has, against which the claimed length is judged.
    long size;
    long length; // the actual data length the sample claims
    bool nullBuffer;
    HRESULT expected;
};

// The labels contain spaces, which test names may not, so they appear through this printer while
// the tests themselves are numbered.
void PrintTo(const LyingSample& c, std::ostream* out) {
    *out << c.label;
}

class LyingSampleTest : public BadInputTest, public testing::WithParamInterface<LyingSample> {};

// Reading the payload of these would read outside the buffer: they are refused unread, in file
// mode and with a callback alike, and the stream goes on.
TEST_P(LyingSampleTest, IsRefusedAndNothingOfItIsDelivered) {
    const LyingSample& c = GetParam();
    const Bytes a = Pattern(1000, 3), b = Pattern(2000, 5);
    ComPtr<FakeSample> lying = SampleOf(Pattern(size_t(c.size), 6));
    lying->SetActualLength(c.length);
    if (c.nullBuffer) {
        lying->SetNullBuffer();
    }
    ASSERT_EQ(dump.sink->SetFileName(path.c_str(), nullptr), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    DeliverAll({Payload(a)});
    // Handed straight to the input pin between two good payloads, so the file must hold exactly
    // their 1000 + 2000 bytes.
    EXPECT_EQ(dump.input->Receive(lying.Get()), c.expected);
    DeliverAll({Payload(b)});
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(dump.dispatch->CloseFile(), S_OK);
    EXPECT_EQ(ReadFileBytes(path), Concatenation({a, b}));

    // Static because a lambda that is to become a plain function pointer cannot capture a local.
    // The value outlives each parameter's test, so it is set back to 0 every time.
    static int calls;
    calls = 0;
    const BufferCallback counted = [](BYTE*, int, BOOL endOfStream, void*) {
        // The notice at the end of the stream also comes through this callback and is not a
        // delivery.
        calls += endOfStream ? 0 : 1;
        return 1;
    };
    ASSERT_EQ(dump.dispatch4->SetBufferCallback(nullptr, counted), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    EXPECT_EQ(dump.input->Receive(lying.Get()), c.expected);
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(calls, 0);
}

// A claim beyond the buffer, a negative length and a null buffer each have their own result. The
// last case shows that the null buffer is refused even when the length is 0, whereas an empty
// sample with a real buffer is accepted.
INSTANTIATE_TEST_SUITE_P(
    Samples, LyingSampleTest,
    testing::Values(LyingSample{"8192 bytes of 4096", 4096, 8192, false, VFW_E_BUFFER_OVERFLOW},
                    LyingSample{"0x7FFFFFFF bytes", 4096, 0x7FFFFFFF, false, VFW_E_BUFFER_OVERFLOW},
                    LyingSample{"negative length", 64, -5, false, E_INVALIDARG},
                    LyingSample{"null buffer", 4096, 100, true, E_POINTER},
                    LyingSample{"empty null buffer", 0, 0, true, E_POINTER}));

// No writer runs before the first Pause: a sample larger than the ring must not block the caller.
TEST_F(BadInputTest, ReceiveWithoutPauseDropsTheSampleAtOnceInEveryRunState) {
    // 3 MiB do not fit into the ring, so a Receive that queued them without a writer would hang
    // instead of failing an expectation.
    ComPtr<FakeSample> large = SampleOf(Pattern(3 << 20, 8));
    large->SetSyncPointAnswer(S_OK);
    EXPECT_EQ(dump.input->Receive(large.Get()), S_OK) << "nothing named";
    ASSERT_EQ(dump.sink->SetFileName(path.c_str(), nullptr), S_OK);
    EXPECT_EQ(dump.input->Receive(large.Get()), S_OK) << "named, stopped";
    EXPECT_EQ(dump.pin->EndOfStream(), VFW_E_WRONG_STATE);
    EXPECT_EQ(dump.pin->NewSegment(0, 10, 1.0), S_OK);
    // Setting the name alone must not create the file, and the dropped samples must not be
    // counted.
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(dump.BytesWritten(), 0);
    ExpectAWholeRecording();
}

int __cdecl CountEndNotices(BYTE*, int, BOOL endOfStream, void* context) {
    if (endOfStream) {
        ++*static_cast<int*>(context);
    }
    return 1;
}

TEST_F(BadInputTest, EndOfStreamTwiceCompletesTheGraphAndNotifiesTheCallbackOnce) {
    // The dump keeps this address as the callback's context and is destroyed only after the test
    // body has ended, when a plain local would be gone.
    static int notices = 0;
    ASSERT_EQ(dump.dispatch4->SetBufferCallback(&notices, CountEndNotices), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    DeliverAll({Payload(Pattern(100, 9))});
    EXPECT_EQ(source->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(source->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(graph.WaitForComplete(10'000), S_OK);
    // The wait above has taken the first completion out of the event queue, so another one within
    // these 300 ms would come from the second end of stream.
    EXPECT_EQ(graph.CountEvents(EC_COMPLETE, 300), 0) << "one completion only";
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(notices, 1);
}

// The graph let go of the filter while it ran: the host still holds a filter that answers, closes
// the file it wrote and records into a new graph.
TEST_F(BadInputTest, FilterOutlivingItsGraphAnswersEveryCallAndJoinsANewGraph) {
    const Bytes a = Pattern(200'000, 10);
    // The fixture has already put the filter into its own graph, and it has to leave that one
    // before it can join another.
    ASSERT_EQ(graph.Graph()->RemoveFilter(dump.filter.Get()), S_OK);
    ASSERT_EQ(dump.sink->SetFileName(path.c_str(), nullptr), S_OK);
    {
        // The scope ends without a Stop: the graph and its source are destroyed while running, and
        // the filter must come out of it disconnected and stopped with the queued bytes written.
        TestGraph first;
        ComPtr<PushSource> feeder = PushSource::Create();
        feeder->SetAllocatorRequest(2, 1 << 20);
        ASSERT_EQ(first.AddFilter(feeder->Filter(), L"Source"), S_OK);
        ASSERT_EQ(first.AddFilter(dump.filter.Get(), L"Dump"), S_OK);
        ASSERT_EQ(first.ConnectDirect(feeder->OutputPin(), dump.pin.Get()), S_OK);
        ASSERT_EQ(first.Run(), S_OK);
        EXPECT_EQ(feeder->Deliver(Payload(a)), S_OK);
    }
    ComPtr<IPin> peer;
    EXPECT_EQ(dump.pin->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    FILTER_STATE state = State_Running;
    EXPECT_EQ(dump.filter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    ComPtr<FakeSample> late = SampleOf(Pattern(1000, 11));
    EXPECT_EQ(dump.input->Receive(late.Get()), S_OK) << "dropped after the stop";
    EXPECT_EQ(dump.pin->EndOfStream(), VFW_E_WRONG_STATE);
    // Still 200000: the late sample of 1000 bytes was accepted but neither written nor counted.
    EXPECT_EQ(dump.BytesWritten(), LONGLONG(a.size()));
    EXPECT_EQ(dump.dispatch->CloseFile(), S_OK);
    EXPECT_EQ(ReadFileBytes(path), a);

    // Back in the fixture's graph with its original source. The recording uses the same path, so
    // it also shows that the 200000 bytes of the first file are replaced and not added to.
    ASSERT_EQ(graph.AddFilter(dump.filter.Get(), L"Dump"), S_OK);
    ASSERT_EQ(graph.ConnectDirect(source->OutputPin(), dump.pin.Get()), S_OK);
    ExpectAWholeRecording();
}

} // namespace
