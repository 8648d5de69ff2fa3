#include "tools/record/recorder.h"

#include "include/vxdump.h"
#include "tools/common/com_scope.h"
#include "tools/common/graph.h"
#include "tools/common/push_source.h"
#include "tools/common/vxdump_module.h"
#include "tools/record/bounded_call.h"
#include "tools/record/callback_sink.h"
#include "tools/record/demux_graph.h"
#include "tools/record/failed_output.h"
#include "tools/record/graph_events.h"
#include "tools/record/interruption.h"
#include "tools/record/progress_bar.h"
#include "tools/record/stream_content.h"
#include "tools/record/stream_plan.h"
#include "tools/record/text.h"
#include "tools/record/wav_header.h"

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>

using Microsoft::WRL::ComPtr;

namespace {

// Eight buffers for the source, fewer for samples so large that eight would take over 64 MiB.
constexpr long mostBuffers = 8, leastBuffers = 2;
constexpr std::uint64_t allocatorBudget = 64 << 20;
// The longest wait of a round in Stream, and so roughly the delay before an interruption or a
// stall is noticed.
constexpr DWORD pumpMs = 50;
// A stream in which VXDump takes no sample for this long has stalled; the source's paced waits
// keep the heartbeat going.
constexpr ULONGLONG stallMs = 30'000;
// After its last sample the source tells the sink; the graph then reports completion at once.
constexpr ULONGLONG completionMs = 10'000;
// The longest single sleep while pacing: cancelling takes effect within about this time, and the
// heartbeat is renewed as often.
constexpr DWORD pacingSliceMs = 100;

// The stream as the source's thread plays it, with what the recorder's thread watches.
struct StreamState {
    StreamState(const RecordOptions& options, std::unique_ptr<PayloadSource> payloads)
        : plan(options, std::move(payloads)), paced(options.rate != 0) {}

    // Hands out the next sample on the source's thread; false ends the stream. The heartbeat is
    // set on entry, so a long gap between calls shows that the sample before is still held up
    // downstream.
    bool Next(PushSample& sample) {
        heartbeat = GetTickCount64();
        if (cancelled || !plan.Next(sample)) {
            return false;
        }
        if (paced && !WaitUntilDue(sample.start)) {
            return false;
        }
        // Counted once the sample is due and about to go out, so that one dropped by a cancelled
        // wait does not enter the totals.
        offered += sample.bytes.size();
        ++samples;
        return true;
    }

    // Holds the sample back until its start time has passed since the first sample went.
    bool WaitUntilDue(REFERENCE_TIME start) {
        LARGE_INTEGER now, frequency;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&now);
        // The clock starts with the first paced sample, not when the graph starts to run, so the
        // setup does not make the first samples late.
        if (!started.QuadPart) {
            started = now;
        }
        for (;;) {
            double elapsed = double(now.QuadPart - started.QuadPart) / double(frequency.QuadPart);
            // Times are in units of 100 ns: a start of 5,000,000 is 0.5 s, and with 0.2 s elapsed
            // there are 0.3 s left, slept in slices.
            double due = double(start) / 1e7 - elapsed;
            if (due <= 0) {
                return true;
            }
            if (cancelled) {
                return false;
            }
            // The added millisecond makes up for the truncation; a remainder under 1 ms would
            // otherwise give Sleep(0) and spin.
            Sleep(std::min(pacingSliceMs, DWORD(due * 1000) + 1));
            heartbeat = GetTickCount64();
            QueryPerformanceCounter(&now);
        }
    }

    StreamPlan plan;
    const bool paced;
    LARGE_INTEGER started{}; // the source's thread only
    // The counters and the heartbeat are written by the source's thread and read by the
    // recorder's; the cancel flag goes the other way.
    std::atomic<std::uint64_t> offered{0};
    std::atomic<std::uint64_t> samples{0};
    std::atomic<ULONGLONG> heartbeat{GetTickCount64()};
    std::atomic<bool> cancelled{false};
};

RecorderExit ContentExit(StreamContent::Problem problem) {
    switch (problem) {
    case StreamContent::Problem::Unsupported:
        return exitInputUnsupported;
    case StreamContent::Problem::NoSuchStream:
        // The stream number came from the command line, so a number the file does not have is the
        // user's mistake and not a bad file.
        return exitBadArgument;
    case StreamContent::Problem::Unreadable:
        break;
    }
    return exitInputUnreadable;
}

// Whether the module can open the name: it keeps at most MAX_PATH characters with the terminator.
bool NameFits(const std::wstring& path) {
    // MAX_PATH is 260, so 259 characters are the longest name that passes.
    return path.size() < MAX_PATH;
}

class Recorder {
public:
    Recorder(const RecordOptions& options, RecordingRun& run) : options(options), run(run) {}

    void Record() {
        std::string error;
        std::unique_ptr<PayloadSource> payloads;
        if (options.demux) {
            content = ReadStreamContent(options.input, options.stream);
            if (content.kind.empty()) {
                return Fail(ContentExit(content.problem),
                            Utf8(options.shownInput) + ": " + content.failure);
            }
            run.totalBytes = content.bytes.size();
            run.streamKind = content.kind;
        } else if (!(payloads = OpenPayloads(options, error))) {
            return Fail(exitInputUnreadable, error);
        } else {
            run.totalBytes = payloads->TotalBytes();
        }
        if (Interrupted("reading the input") || !PrepareOutput()) {
            return;
        }
        if (FAILED(com.Result())) {
            return Fail(exitRuntimeFailure, "COM: " + ResultText(com.Result()));
        }
        if (!notices.Hwnd()) {
            return Fail(exitRuntimeFailure, "cannot create the notice window: " +
                                                ResultText(HRESULT_FROM_WIN32(GetLastError())));
        }
        if (payloads) {
            stream = std::make_shared<StreamState>(options, std::move(payloads));
        }
        if (CreateFilters() && !Interrupted("creating the filters") && BuildGraph()) {
            Stream();
        }
        if (!run.abandoned) {
            Finish();
        }
    }

private:
    void Fail(RecorderExit exit, std::string why) {
        // The first failure stays: later ones are often its consequences and would hide the cause.
        if (run.failureExit == exitPassed) {
            run.failureExit = exit;
            run.failure = std::move(why);
        }
    }

    // Turns a failed result into a failure named after the step. Success codes other than S_OK
    // pass, so a call whose positive codes matter needs its own test.
    bool Check(HRESULT hr, const char* what) {
        if (FAILED(hr)) {
            Fail(exitRuntimeFailure, std::string(what) + ": " + ResultText(hr));
        }
        return SUCCEEDED(hr);
    }

    // Ctrl-C between the steps before the graph runs ends the run there.
    bool Interrupted(const char* phase) {
        if (Interruption::Count() > handledInterrupts) {
            Fail(exitInterrupted, std::string("interrupted while ") + phase);
        }
        return run.failureExit == exitInterrupted;
    }

    // A call into the graph that did not return: Ctrl-C came, or the bound passed, while it
    // ran. `phase` says what the call does, `culprit` which filter keeps it from returning.
    void Abandon(CallOutcome::End end, const std::string& phase, const std::string& culprit) {
        run.abandoned = true;
        if (end == CallOutcome::End::Interrupted) {
            Fail(exitInterrupted, "interrupted while " + phase);
        } else {
            Fail(exitRuntimeHung, phase + " did not return within " +
                                      std::to_string(runtimeCallLimitMs / 1000) + " s: " + culprit +
                                      " hangs");
        }
    }

    // The call, bounded: false when it did not return, the run then failed and abandoned.
    bool CallGraph(const std::string& phase, const std::string& culprit,
                   std::function<HRESULT()> call, HRESULT& result) {
        CallOutcome outcome = CallBounded(std::move(call), handledInterrupts);
        if (!outcome.Returned()) {
            Abandon(outcome.end, phase, culprit);
            return false;
        }
        result = outcome.result;
        return true;
    }

    // Which filters may keep a call of the whole graph from returning.
    std::string GraphFilters() const {
        return options.demux ? "one of its filters (File Source (Async), the " + run.parserName +
                                   ", " + dumpName + ")"
                             : "one of its filters (the recorder's source, " + dumpName + ")";
    }

    bool PrepareOutput() {
        std::string name = Utf8(options.shownOutput);
        // In the callback modes the recorder writes the output itself, so the file is opened here
        // for the whole run and the module's limits on names do not apply.
        if (options.mode != OutputMode::File) {
            HRESULT hr;
            if (!callbacks.Open(options.output, hr)) {
                Fail(exitOutputUnopenable,
                     "cannot open the output " + name + ": " + ResultText(hr));
            }
            return SUCCEEDED(hr);
        }
        if (!NameFits(options.output)) {
            Fail(exitOutputUnopenable, "the module cannot open " + name +
                                           ": its name is longer than " +
                                           std::to_string(MAX_PATH - 1) + " characters");
            return false;
        }
        // Must happen before the module appends: afterwards the old bytes could not be told from
        // the new ones.
        if (options.append && !ReadPriorContent(options.output, run.prior)) {
            Fail(exitOutputUnopenable, "cannot read the output " + name + " to append to it: " +
                                           ResultText(HRESULT_FROM_WIN32(GetLastError())));
            return false;
        }
        // Opening a folder as a file fails with "access denied", which would mislead, so folders
        // are recognised first.
        DWORD attributes = GetFileAttributesW(options.output.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            Fail(exitOutputUnopenable, "cannot open the output " + name + ": it is a folder");
            return false;
        }
        // The module opens the file only when the graph pauses; finding out now gives a clear
        // message and exit code instead of a graph that refuses to run.
        // A WAV file starts anew: its header goes in once the parser's format is known.
        HANDLE file =
            CreateFileW(options.output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        options.wav ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            Fail(exitOutputUnopenable,
                 "cannot open the output " + name + ": " +
                     ResultText(HRESULT_FROM_WIN32(GetLastError()), options.shownOutput));
            return false;
        }
        // The handle may not stay open: it shares the file for reading only, so the module could
        // not open it for writing.
        CloseHandle(file);
        return true;
    }

    bool CreateFilters() {
        HRESULT hr;
        if (options.registered) {
            hr = CreateRegisteredVXDump(&dump);
            if (FAILED(hr)) {
                // The root script names the command that registers it in its Wine prefix.
                const wchar_t* command = _wgetenv(L"VXDUMP_REGISTER_COMMAND");
                std::string hint = hr != REGDB_E_CLASSNOTREG ? ""
                                   : command && *command ? "; register it first: " + Utf8(command)
                                                         : "; register it first: regsvr32 \"" +
                                                               Utf8(ModuleBesideProgram()) + "\"";
                Fail(exitRuntimeFailure,
                     "cannot create VXDump from the registry: " + ResultText(hr) + hint);
                return false;
            }
        } else {
            std::wstring path =
                options.modulePath.empty() ? ModuleBesideProgram() : options.modulePath;
            std::wstring shown = options.modulePath.empty() ? path : options.shownModule;
            dumpName = "VXDump (" + Utf8(shown) + ")";
            hr = module.Load(path);
            if (SUCCEEDED(hr)) {
                hr = module.CreateFilter(&dump);
            }
            if (FAILED(hr)) {
                Fail(exitRuntimeFailure,
                     "cannot create VXDump from " + Utf8(shown) + ": " + ResultText(hr, shown));
                return false;
            }
        }
        if (FAILED(dump.As(&counters))) {
            counters.Reset();
        }
        if (options.demux) {
            return Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_PPV_ARGS(&graph)),
                         "creating the filter graph");
        }
        source = PushSource::Create();
        long buffers = long(std::clamp<std::uint64_t>(allocatorBudget / options.sampleSize,
                                                      leastBuffers, mostBuffers));
        source->SetAllocatorRequest(buffers, long(options.sampleSize));
        return Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_PPV_ARGS(&graph)),
                     "creating the filter graph");
    }

    // Sets up the module before its pin is connected. The chains of tests stop at the first failed
    // call, which Check has then reported.
    bool Configure() {
        ComPtr<IVXDumpDispatch4> dispatch4;
        if (!Check(dump.As(&dispatch4), "IVXDumpDispatch4") ||
            !Check(dispatch4->SetMpegEndCodes(options.endCodes), "SetMpegEndCodes") ||
            !Check(dispatch4->SetFramedOutput(options.framed), "SetFramedOutput")) {
            return false;
        }
        // A callback takes the place of the file, so the file name, the open mode, the notice
        // windows and the size limit below are left out.
        if (options.mode != OutputMode::File) {
            return Check(callbacks.Install(dump.Get(), options.mode), "installing the callback");
        }
        ComPtr<IFileSinkFilter> fileSink;
        ComPtr<IVXDumpDispatch> dispatch;
        ComPtr<IVXDumpDispatch2> dispatch2;
        ComPtr<IVXDumpDispatch3> dispatch3;
        // A WAV file uses the appending mode as well: its header is already in the file when the
        // module opens it, and a fresh start would wipe it out.
        if (!Check(dump.As(&fileSink), "IFileSinkFilter") ||
            !Check(dump.As(&dispatch), "IVXDumpDispatch") ||
            !Check(dump.As(&dispatch2), "IVXDumpDispatch2") ||
            !Check(dump.As(&dispatch3), "IVXDumpDispatch3") ||
            !Check(dispatch2->SetOpenMode(options.append || options.wav ? 2 : 1), "SetOpenMode") ||
            !Check(dispatch3->SetFailureWindow(notices.Hwnd(), NoticeWindow::failureMessage),
                   "SetFailureWindow") ||
            !Check(dispatch->SetErrorWindow(notices.Hwnd(), NoticeWindow::errorWindowId),
                   "SetErrorWindow")) {
            return false;
        }
        // Zero stands for no limit, and the module is then not told of one.
        if (options.sizeLimit &&
            !Check(dispatch3->SetSizeLimit(notices.Hwnd(), NoticeWindow::sizeLimitMessage,
                                           LONGLONG(options.sizeLimit)),
                   "SetSizeLimit")) {
            return false;
        }
        // Success here is S_OK alone: the module refuses a long name with a positive code.
        HRESULT named = fileSink->SetFileName(options.output.c_str(), nullptr);
        if (named != S_OK) {
            Fail(exitOutputUnopenable, "the module refuses the output name " +
                                           Utf8(options.shownOutput) + ": " + ResultText(named));
            return false;
        }
        return true;
    }

    bool BuildGraph() {
        if (!Check(graph.As(&control), "IMediaControl") ||
            // mingw-w64 declares no __uuidof for IMediaEventEx.
            !Check(graph->QueryInterface(IID_IMediaEventEx,
                                         reinterpret_cast<void**>(eventQueue.GetAddressOf())),
                   "IMediaEventEx") ||
            // The notification only wakes the recorder's pump; the queue is read every round.
            !Check(eventQueue->SetNotifyWindow(OAHWND(notices.Hwnd()),
                                               NoticeWindow::graphEventMessage, 0),
                   "SetNotifyWindow") ||
            !Check(graph->AddFilter(dump.Get(), L"VXDump"), "adding VXDump to the graph") ||
            !Configure()) {
            return false;
        }
        if (options.demux) {
            return BuildDemux();
        }
        if (!Check(graph->AddFilter(source->Filter(), L"Source"), "adding the source")) {
            return false;
        }
        ComPtr<IPin> input = FirstPin(dump.Get(), PINDIR_INPUT);
        if (!Check(input ? S_OK : VFW_E_NOT_FOUND, "VXDump's input pin")) {
            return false;
        }
        HRESULT connected;
        ComPtr<IPin> output = source->OutputPin();
        if (!CallGraph(
                "connecting the recorder's source to " + dumpName, dumpName,
                [graph = graph, output, input] {
                    return graph->ConnectDirect(output.Get(), input.Get(), nullptr);
                },
                connected) ||
            !Check(connected, "connecting the source to VXDump")) {
            return false;
        }
        std::shared_ptr<StreamState> state = stream;
        PushStream plan;
        plan.next = [state](PushSample& sample) { return state->Next(sample); };
        source->SetStream(std::move(plan));
        return true;
    }

    bool BuildDemux() {
        DemuxGraph built = BuildDemuxGraph(graph.Get(), options.input, content, options.stream,
                                           dump.Get(), dumpName);
        run.parserName = built.parserName;
        run.pinName = built.pinName;
        run.passedOver = built.passedOver;
        if (built.end != CallOutcome::End::Returned) {
            Abandon(built.end, built.phase, built.culprit);
            return false;
        }
        if (built.fileRefused) {
            Fail(exitNoParser, "the runtime cannot split " + Utf8(options.shownInput) +
                                   ": none of its parsers takes " + content.input + "s (" +
                                   built.passedOver + ")");
            return false;
        }
        if (!built.failure.empty()) {
            Fail(exitRuntimeFailure, built.failure + ": " + ResultText(built.result));
            return false;
        }
        return !options.wav || StartWavFile();
    }

    // The header before VXDump appends the samples; the check takes it as what the file held.
    bool StartWavFile() {
        ComPtr<IPin> input = FirstPin(dump.Get(), PINDIR_INPUT);
        AM_MEDIA_TYPE type{};
        if (!Check(input ? input->ConnectionMediaType(&type) : VFW_E_NOT_FOUND,
                   "VXDump's connection")) {
            return false;
        }
        bool pcm = IsPcmConnection(type);
        if (pcm) {
            wavHeader = WavHeader(WavFormat(type, content.fileFormat), 0);
        }
        CoTaskMemFree(type.pbFormat);
        if (type.pUnk) {
            type.pUnk->Release();
        }
        if (!pcm) {
            Fail(exitBadArgument, "--wav makes WAV files of PCM audio, and stream " +
                                      std::to_string(options.stream) + " carries " + content.kind);
            return false;
        }
        std::string failure = WriteWavHeader(options.output, wavHeader);
        if (!failure.empty()) {
            Fail(exitOutputUnopenable, failure);
            return false;
        }
        run.prior = PriorOf(wavHeader);
        return true;
    }

    // The sizes of what VXDump wrote, once it has closed the file.
    void FinishWavFile() {
        auto samples = std::uint64_t(run.bytesWritten);
        SetWavSizes(wavHeader, samples);
        run.trailer = WavTrailer(samples);
        std::string failure =
            WriteWavHeader(options.output, wavHeader, run.trailer, wavHeader.size() + samples);
        if (!failure.empty()) {
            Fail(exitOutputUnopenable, failure);
        }
        run.prior = PriorOf(wavHeader);
    }

    // What VXDump has taken so far: the bytes the source offered, or, behind a parser, the
    // module's own count.
    std::uint64_t Progress() {
        if (stream) {
            return stream->offered;
        }
        LONGLONG written = 0;
        if (counters) {
            counters->GetBytesWritten(&written);
        }
        return std::uint64_t(written);
    }

    void Stream() {
        ProgressBar progress(run.totalBytes);
        size_t noticesShown = 0;
        LARGE_INTEGER started;
        QueryPerformanceCounter(&started);
        HRESULT ran;
        if (!CallGraph(
                "starting the graph", GraphFilters(),
                [control = control] { return control->Run(); }, ran)) {
            return;
        }
        if (!Check(ran, "running the graph")) {
            return Stop(started);
        }
        ULONGLONG finishedAt = 0;
        bool complete = false;
        while (!complete && run.failureExit == exitPassed) {
            notices.Pump(pumpMs);
            complete = TakeGraphEvents();
            for (; noticesShown < notices.Notices().size(); ++noticesShown) {
                progress.Note("notice: " + notices.Notices()[noticesShown].name);
            }
            std::uint64_t taken = Progress();
            progress.Update(taken);
            if (Interruption::Count() > handledInterrupts) {
                // A press from now on ends a call that keeps the stop from completing.
                handledInterrupts = Interruption::Count();
                run.interrupted = true;
                break;
            }

            ULONGLONG now = GetTickCount64();
            if (!stream) {
                // A parser's thread gives no heartbeat: the module's count is the sign of life.
                if (taken != lastTaken) {
                    lastTaken = taken;
                    lastTakenAt = now;
                } else if (!complete && now - lastTakenAt > stallMs) {
                    Fail(exitRuntimeFailure, "the stream stalled: VXDump took no sample for " +
                                                 std::to_string(stallMs / 1000) + " s");
                }
                continue;
            }
            if (!finishedAt && source->WaitForStream(0)) {
                finishedAt = now;
                HRESULT failure = source->StreamResults().failure;
                // A callback refuses its data once the recorder cannot write it.
                if (FAILED(callbacks.WriteFailure())) {
                    Fail(exitOutputUnopenable,
                         "writing the output failed: " + ResultText(callbacks.WriteFailure()));
                }
                if (FAILED(failure)) {
                    Fail(exitRuntimeFailure,
                         "the stream stopped: VXDump's pin answered " + ResultText(failure));
                }
                std::string inputFailure = stream->plan.Payloads().Failure();
                if (!inputFailure.empty()) {
                    Fail(exitInputUnreadable, inputFailure);
                }
            }
            if (!complete && finishedAt && now - finishedAt > completionMs) {
                Fail(exitRuntimeFailure, "the graph reported no completion after the stream");
            }
            // Read before the clock, so that a beat of the source's thread cannot be later.
            ULONGLONG beat = stream->heartbeat;
            if (!finishedAt && GetTickCount64() - beat > stallMs) {
                Fail(exitRuntimeFailure, "the stream stalled: VXDump took no sample for " +
                                             std::to_string(stallMs / 1000) + " s");
            }
        }
        Stop(started);
        if (!run.abandoned) {
            progress.Finish(Progress());
        }
    }

    // Takes the queued graph events; true once the completion came.
    bool TakeGraphEvents() {
        bool complete = false;
        long code;
        LONG_PTR param1, param2;
        // A timeout of 0 empties the queue without waiting. One notification can stand for several
        // events, so reading a single event per round would fall behind.
        while (eventQueue->GetEvent(&code, &param1, &param2, 0) == S_OK) {
            run.graphEvents.push_back(GraphEventName(code));
            if (code == EC_COMPLETE) {
                // The loop goes on after the completion, so that events queued behind it are
                // recorded and freed too.
                complete = true;
            } else if (code == EC_ERRORABORT && SUCCEEDED(run.errorAbort)) {
                // VXDump's failed write, which CloseFile answers too, or another filter's abort:
                // told apart once the file is closed.
                run.errorAbort = HRESULT(param1);
            } else if (code == EC_USERABORT || code == EC_STREAM_ERROR_STOPPED) {
                Fail(exitRuntimeFailure, "the graph aborted: " + GraphEventName(code) + " " +
                                             ResultText(HRESULT(param1)));
            }
            // Some events carry strings or interfaces in their parameters, which GetEvent leaves
            // to the caller to release.
            eventQueue->FreeEventParams(code, param1, param2);
        }
        return complete;
    }

    void Stop(LARGE_INTEGER started) {
        if (stream) {
            stream->cancelled = true;
            // Let the sample in flight and the end of the stream reach VXDump, so that what
            // was sent is what the check expects.
            ULONGLONG deadline = GetTickCount64() + completionMs;
            while (run.interrupted && !source->WaitForStream(pumpMs) &&
                   GetTickCount64() < deadline) {
                if (Interruption::Count() > handledInterrupts) {
                    return Abandon(CallOutcome::End::Interrupted,
                                   "waiting for the source's last sample", "");
                }
            }
        }
        HRESULT stopped;
        if (!CallGraph(
                "stopping the graph", GraphFilters(),
                [control = control] { return StopGraph(control.Get()); }, stopped)) {
            return;
        }
        Check(stopped, "stopping the graph");
        // What the filters posted up to and during the stop, VXDump's EC_ERRORABORT of a
        // failed write among them.
        TakeGraphEvents();
        LARGE_INTEGER stoppedAt, frequency;
        QueryPerformanceCounter(&stoppedAt);
        QueryPerformanceFrequency(&frequency);
        run.seconds = double(stoppedAt.QuadPart - started.QuadPart) / double(frequency.QuadPart);
    }

    void Finish() {
        if (options.mode == OutputMode::File) {
            ComPtr<IVXDumpDispatch> dispatch;
            if (counters && SUCCEEDED(dump.As(&dispatch))) {
                if (!CallGraph(
                        "closing the file", dumpName, [dispatch] { return dispatch->CloseFile(); },
                        run.closeFile)) {
                    return;
                }
                counters->GetBytesWritten(&run.bytesWritten);
                TakeGraphEvents();
            }
            if (!wavHeader.empty()) {
                FinishWavFile();
            }
        } else if (!callbacks.Close()) {
            Fail(exitOutputUnopenable,
                 "writing the output failed: " + ResultText(callbacks.WriteFailure()));
        }
        if (FAILED(run.errorAbort) && run.errorAbort != run.closeFile) {
            Fail(exitRuntimeFailure,
                 "the graph aborted: EC_ERRORABORT " + ResultText(run.errorAbort));
        }
        // Whatever the module posted up to its stop is waiting in the queue.
        notices.Pump(0);
        run.notices = notices.Notices();
        if (stream) {
            run.offered = stream->offered;
            run.samples = stream->samples;
        }
        run.calls = callbacks.Calls();
        run.callbackBytes = callbacks.PayloadBytes();
        run.endOfStreamCalls = callbacks.EndOfStreamCalls();
    }

    const RecordOptions& options;
    RecordingRun& run;
    // Declared in the order that tears the graph down before the module and COM go.
    ComScope com;
    VXDumpModule module;
    NoticeWindow notices;
    CallbackSink callbacks;
    std::shared_ptr<StreamState> stream;
    StreamContent content;       // with --demux: what the parser's stream must carry
    std::vector<BYTE> wavHeader; // with --wav, once written
    ComPtr<IBaseFilter> dump;
    ComPtr<IVXDumpDispatch3> counters; // GetBytesWritten
    ComPtr<PushSource> source;
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> eventQueue;
    std::uint64_t lastTaken = 0;
    ULONGLONG lastTakenAt = GetTickCount64();
    std::string dumpName = "VXDump"; // and where it came from, for messages
    unsigned handledInterrupts = 0;  // Ctrl-C presses the run has acted on
};

} // namespace

RecordingRun Record(const RecordOptions& options) {
    RecordingRun run;
    run.outputExisted = GetFileAttributesW(options.output.c_str()) != INVALID_FILE_ATTRIBUTES;
    // The recorder, and with it the graph and the module, is gone before the output is looked at,
    // unless a call into the graph still runs on them.
    auto* recorder = new Recorder(options, run);
    recorder->Record();
    if (!run.abandoned) {
        delete recorder;
    }
    if (run.failureExit != exitPassed) {
        run.outputNote = SettleFailedOutput(options.output, options.shownOutput, run.outputExisted);
    }
    return run;
}
