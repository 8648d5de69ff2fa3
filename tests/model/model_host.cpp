/*
 * Plays each step as one operation on the real dump filter, its graph or its source, and reads
 * back what a step changed. The constructor resets the recorded calls, gets the class factory and
 * runs Create, which wires push source, graph and filter together; Recreate runs Release and
 * Create again on the same factory. Callbacks add text to a list shared by the whole process, so
 * hosts must be used one after another. Apply and the query methods use the interface pointers
 * unchecked: call them once Created() has reported success.
 */
#include "tests/model/model_host.h"
#include "tests/support/build_path.h"

#include "tests/model/call_text.h"
#include "tests/support/fake_sample.h"
#include "tests/support/loaded_module.h"
#include "tests/support/scratch.h"

#include <atomic>
#include <cstdint>
#include <mutex>

using Microsoft::WRL::ComPtr;

namespace {

// Equals the top length that SampleLength in steps.cpp can draw. Raise both together, or a
// generated sample may outgrow what was requested from the source's allocator.
constexpr long largestSample = 4194304;

// Guards recordedCalls, as a callback need not run on the thread that reads the list.
std::mutex callLock;
// Global, because the callbacks are plain functions whose context carries the step's number and
// not a host. Recreate does not clear it, so the list spans every filter one host has made.
std::vector<std::string> recordedCalls;
// Atomic because Apply sets it while a callback may read it. The constructor puts back 1, so one
// host's SetAnswer does not reach the next.
std::atomic<int> callbackAnswer{1};

// The text is complete before the lock is taken, so the lock covers just the append.
void Record(std::string call) {
    std::lock_guard guard(callLock);
    recordedCalls.push_back(std::move(call));
}

// Undoes the cast in Apply's SetCallback case: a value of 7 travels as the address 7 and comes
// back as the int 7. The pointer is never followed.
int Context(void* context) {
    return static_cast<int>(reinterpret_cast<intptr_t>(context));
}

// The four callbacks turn their arguments into text before returning, so nothing here needs the
// data pointer afterwards. The call is recorded whatever answer goes back.
int __cdecl OnBuffer(BYTE* data, int length, BOOL endOfStream, void* context) {
    Record(BufferCallText(Context(context), data, length, endOfStream));
    return callbackAnswer;
}

int __cdecl OnTimed(LONGLONG time, BYTE* data, int length, void* context) {
    Record(TimedCallText(Context(context), time, data, length));
    return callbackAnswer;
}

int __cdecl OnSample(LONGLONG start, LONGLONG duration, BOOL syncPoint, BYTE* data, int length,
                     void* context) {
    Record(SampleCallText(Context(context), start, duration, syncPoint, data, length));
    return callbackAnswer;
}

int __cdecl OnFlagged(BYTE* data, int length, BOOL syncPoint, BOOL endOfStream, void* context) {
    Record(FlaggedCallText(Context(context), data, length, syncPoint, endOfStream));
    return callbackAnswer;
}

HWND Window(bool chosen, HWND recorder) {
    return chosen ? recorder : nullptr;
}

} // namespace

ModelHost::ModelHost(std::wstring scratch) : folder(std::move(scratch)) {
    recordedCalls.clear();
    callbackAnswer = 1;
    LoadedModule module = LoadModule(BuildFile(VXDUMP_MODULE_FILE));
    if (!module.getClassObject) {
        // Read at once, before another Windows call can replace the thread's last error.
        created = HRESULT_FROM_WIN32(GetLastError());
        return;
    }
    // The factory stays a member for the host's life, so Recreate gets its new filter from the
    // same module.
    created = module.getClassObject(CLSID_VXDump, IID_PPV_ARGS(&factory));
    if (SUCCEEDED(created)) {
        created = Create();
    }
}

ModelHost::~ModelHost() {
    // Null when the constructor or Create gave up before making a graph.
    if (graph) {
        graph->Stop();
    }
    Release();
}

HRESULT ModelHost::Create() {
    HRESULT hr = factory->CreateInstance(nullptr, IID_PPV_ARGS(&filter));
    if (FAILED(hr)) {
        return hr;
    }
    // The single results are not looked at: a refused interface leaves its pointer null, and the
    // check below catches that for all six.
    filter.As(&sink);
    filter.As(&dispatch);
    filter.As(&dispatch2);
    filter.As(&dispatch3);
    filter.As(&dispatch4);
    filter.As(&dispatch5);
    if (!sink || !dispatch || !dispatch2 || !dispatch3 || !dispatch4 || !dispatch5) {
        return E_NOINTERFACE;
    }
    graph = std::make_unique<TestGraph>();
    source = PushSource::Create();
    // Must come before ConnectDirect, since the pins settle on an allocator while they connect.
    source->SetAllocatorRequest(2, largestSample);
    ComPtr<IPin> pin = FirstPin(filter.Get(), PINDIR_INPUT);
    // The order matters: the graph connects pins of filters it already holds, so both are added
    // first. The chain stops at the first failure with its code in hr, and what was made so far
    // stays in the members for Release.
    if (FAILED(hr = graph->CreateResult()) || FAILED(hr = graph->AddFilter(source.Get(), L"Src")) ||
        FAILED(hr = graph->AddFilter(filter.Get(), L"Dump")) ||
        FAILED(hr = graph->ConnectDirect(source->OutputPin(), pin.Get())) ||
        FAILED(hr = pin.As(&input))) {
        return hr;
    }
    return S_OK;
}

// Leaves the factory and the recorder alone, so Create can follow directly. Null members are
// accepted, which lets it clean up after a Create that stopped halfway.
void ModelHost::Release() {
    // The graph's own last release stops and removes the filters; the dump goes with our
    // references after it. A run that failed in our Pause leaves the source paused while the
    // graph counts itself stopped, and the runtime's release then retries the source's refused
    // disconnection for ever: the source is stopped by hand first.
    input.Reset();
    if (source) {
        source->Stop();
    }
    graph.reset();
    source.Reset();
    sink.Reset();
    dispatch.Reset();
    dispatch2.Reset();
    dispatch3.Reset();
    dispatch4.Reset();
    dispatch5.Reset();
    filter.Reset();
}

std::wstring ModelHost::Path(NameChoice name) const {
    switch (name) {
    case NameChoice::FileA:
        return folder + L"\\a.bin";
    case NameChoice::FileB:
        return folder + L"\\b.bin";
    case NameChoice::MissingFolder:
        return folder + L"\\missing\\c.bin";
    case NameChoice::Folder:
        // Names a directory, where the other choices name a file.
        return folder;
    case NameChoice::Longest:
    case NameChoice::TooLong: {
        std::wstring path = folder + L"\\";
        // Pads with n to a total of 260 or 261 characters, not counting the terminator. A
        // 40-character folder gives 41 with the backslash, then 219 or 220 times n. The folder
        // must be well below 260, as resize would otherwise cut it.
        path.resize(name == NameChoice::Longest ? 260 : 261, L'n');
        return path;
    }
    default:
        return {};
    }
}

GraphState ModelHost::Graph() const {
    OAFilterState state = State_Stopped;
    // A timeout of 0 asks without waiting for a state change to finish.
    graph->Control()->GetState(0, &state);
    return state == State_Running  ? GraphState::Running
           : state == State_Paused ? GraphState::Paused
                                   : GraphState::Stopped;
}

// Hands back the call's own HRESULT unchanged, since the driver compares it with the model's
// exactly.
HRESULT ModelHost::Apply(const Step& step) {
    switch (step.op) {
    case Op::SetFileName:
        // The temporary path lives until the call returns, no longer. None is played as a null
        // name, not as an empty one.
        return sink->SetFileName(step.name == NameChoice::None ? nullptr : Path(step.name).c_str(),
                                 nullptr);
    case Op::SetOpenMode:
        return dispatch2->SetOpenMode(step.value);
    case Op::SetSizeLimit:
        return dispatch3->SetSizeLimit(Window(step.window, recorder.Hwnd()),
                                       static_cast<UINT>(step.value), step.limit);
    case Op::SetErrorWindow:
        return dispatch->SetErrorWindow(Window(step.window, recorder.Hwnd()), step.value);
    case Op::SetFailureWindow:
        return dispatch3->SetFailureWindow(Window(step.window, recorder.Hwnd()),
                                           static_cast<UINT>(step.value));
    case Op::SetCallback: {
        void* context = reinterpret_cast<void*>(static_cast<intptr_t>(step.value));
        switch (step.kind) {
        case bufferKind:
            return dispatch4->SetBufferCallback(context, step.window ? OnBuffer : nullptr);
        case timedKind:
            return dispatch4->SetTimedBufferCallback(context, step.window ? OnTimed : nullptr);
        case sampleKind:
            return dispatch5->SetSampleCallback(context, step.window ? OnSample : nullptr);
        default:
            // Any kind other than the first three lands here. As in the cases above, a false
            // window passes a null callback together with the context.
            return dispatch5->SetFlaggedBufferCallback(context, step.window ? OnFlagged : nullptr);
        }
    }
    case Op::SetFramed:
        return dispatch4->SetFramedOutput(step.value);
    case Op::SetEndCodes:
        return dispatch4->SetMpegEndCodes(step.value);
    case Op::SetAnswer:
        // Makes no call on the filter; callbacks already installed give the new answer from their
        // next call on.
        callbackAnswer = step.value;
        return S_OK;
    case Op::GetBytesWritten:
        // Plays the null out-pointer, so the result code is what gets compared. The count itself
        // is read through BytesWritten().
        return dispatch3->GetBytesWritten(nullptr);
    case Op::GetCurFile:
        return sink->GetCurFile(nullptr, nullptr);
    case Op::GraphPause:
        return graph->Pause();
    case Op::GraphRun:
        return graph->Run();
    case Op::GraphStop:
        return graph->Stop();
    case Op::DirectRun: {
        ComPtr<IMediaFilter> graphFilter;
        // Goes to the graph's own interface instead of through TestGraph::Run; a failed query
        // becomes the step's result.
        HRESULT hr = graph->Graph()->QueryInterface(IID_PPV_ARGS(&graphFilter));
        return SUCCEEDED(hr) ? graphFilter->Run(0) : hr;
    }
    case Op::Sample:
        return Receive(step.sample);
    case Op::NewSegment:
        return source->DeliverNewSegment(0, 0, 1.0);
    case Op::EndOfStream:
        return source->DeliverEndOfStream();
    case Op::AppendData:
        return AppendData(step);
    case Op::CloseFile:
        return dispatch->CloseFile();
    case Op::Recreate: {
        // Kept before Release drops the graph. A failing Create outranks it: with both failing,
        // the step returns Create's code.
        HRESULT stopped = graph->Stop();
        Release();
        HRESULT made = Create();
        return SUCCEEDED(made) ? stopped : made;
    }
    }
    return E_UNEXPECTED;
}

HRESULT ModelHost::Receive(const SampleShape& shape) {
    std::vector<BYTE> bytes = SampleBytes(shape);
    FILTER_STATE sourceState = State_Stopped;
    source->GetState(0, &sourceState);
    // Asks the source and not the graph, because the two can disagree after a failed pause.
    if (sourceState != State_Stopped && !shape.pointerFails) {
        PushSample sample;
        sample.bytes = std::move(bytes);
        sample.hasStart = shape.hasStart;
        sample.hasStop = shape.hasStop;
        sample.start = shape.start;
        sample.stop = shape.stop;
        sample.sync = shape.sync;
        return source->Deliver(sample);
    }
    // With the source stopped its allocator hands out nothing, and a failing GetPointer is
    // beyond the runtime's samples: the pin gets a sample of our own.
    size_t length = bytes.size();
    // The spare byte keeps the buffer from being empty when the length is 0; SetActualLength below
    // still reports the true length.
    bytes.resize(length + 1);
    ComPtr<FakeSample> sample = FakeSample::Create(std::move(bytes));
    sample->SetActualLength(static_cast<long>(length));
    if (shape.hasStart) {
        // A start without a stop is reported through the success code VFW_S_NO_STOP_TIME with
        // start + 1 as the stop, so 500 gives 501. A stop without a start is ignored.
        sample->SetTimeResult(shape.hasStop ? S_OK : VFW_S_NO_STOP_TIME, shape.start,
                              shape.hasStop ? shape.stop : shape.start + 1);
    }
    sample->SetSyncPointAnswer(shape.sync ? S_OK : S_FALSE);
    if (shape.pointerFails) {
        sample->SetPointerResult(E_UNEXPECTED);
    }
    return input->Receive(sample.Get());
}

HRESULT ModelHost::AppendData(const Step& step) {
    std::vector<BYTE> bytes = SampleBytes(step.sample);
    bytes.push_back(0); // a valid pointer also for a count of 0
    // The count may be negative while the buffer is sized from sample.length: a value of -3 comes
    // with one byte, a value of 5 with six. A step must keep sample.length at least as large as a
    // positive value.
    return dispatch->AppendData(step.window ? nullptr : bytes.data(), step.value);
}

// nullopt means that no file is there, which callers must tell apart from an empty one.
std::optional<std::vector<BYTE>> ModelHost::Disk(NameChoice name) const {
    std::wstring path = Path(name);
    if (!FileExists(path)) {
        return std::nullopt;
    }
    return ReadFileBytes(path);
}

std::vector<std::string> ModelHost::Calls() const {
    std::lock_guard guard(callLock);
    // The copy is made before the guard lets go of the lock.
    return recordedCalls;
}

std::vector<std::string> ModelHost::Messages() {
    // Posted messages reach the window through the queue of the thread that made it, so call this
    // on the host's thread.
    recorder.Pump(0);
    std::vector<std::string> texts;
    for (const RecordedMessage& message : recorder.Messages()) {
        texts.push_back(MessageText(message.message, message.wParam, message.lParam));
    }
    return texts;
}

LONGLONG ModelHost::BytesWritten() const {
    // Shows through as -1 when the call stores nothing, which no real count can equal.
    LONGLONG bytes = -1;
    dispatch3->GetBytesWritten(&bytes);
    return bytes;
}

LONG ModelHost::OpenMode() const {
    LONG mode = -1;
    dispatch2->GetOpenMode(&mode);
    return mode;
}

std::optional<std::wstring> ModelHost::CurrentFile() const {
    LPOLESTR name = nullptr;
    sink->GetCurFile(&name, nullptr);
    if (!name) {
        return std::nullopt;
    }
    std::wstring copy = name;
    // The name is the caller's to free with the COM allocator, so it is copied first.
    CoTaskMemFree(name);
    return copy;
}
