/*
 * Works out what the dump object should answer, write, call and post for one step after another.
 * Apply takes a step and changes the settings, the run state or the stream. Samples go through
 * Receive and DeliverSample to one callback or into the queue, and the queue reaches the modelled
 * disk when Stop drains it. runState and filterState are kept apart: setting a file name resets
 * the first alone, which makes the next Pause try to open a file again.
 */
#include "tests/model/dump_model.h"

#include "tests/model/call_text.h"

#include <vfwmsgs.h>

#include <algorithm>

namespace {

// The size limit is checked once per piece, so this size decides how much of a run still reaches
// the file before the limit refuses the rest.
constexpr size_t piece = 131072;
constexpr BYTE endCode[4] = {0x00, 0x00, 0x01, 0xB7};
constexpr HRESULT nameUnusable = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);

bool StartsWithSequenceHeader(const std::vector<BYTE>& bytes) {
    return bytes.size() >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && bytes[3] == 0xB3;
}

// The value is made unsigned before the shift, so negative values give their two's complement
// bytes. 300 becomes 2C 01 00 00.
void PutLittleEndian(BYTE* at, LONG value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<BYTE>(static_cast<ULONG>(value) >> (8 * i));
    }
}

} // namespace

// at throws for a name that has no entry in disk, so ask only for names that can be opened.
const std::optional<std::vector<BYTE>>& DumpModel::Disk(NameChoice name) const {
    return disk.at(name);
}

HRESULT DumpModel::Apply(const Step& step, GraphState graph) {
    switch (step.op) {
    case Op::SetFileName:
        if (step.name == NameChoice::None) {
            return E_POINTER;
        }
        if (step.name == NameChoice::TooLong) {
            // A positive value, so SUCCEEDED holds for it, yet the earlier name and the run state
            // stay as they were.
            return 206;
        }
        fileName = step.name;
        // Also holds while the graph runs: DeliverSample then drops samples until a Pause moves
        // runState on.
        runState = 1;
        return S_OK;
    case Op::SetOpenMode:
        openMode = step.value;
        return S_OK;
    case Op::SetSizeLimit:
        sizeWindow = step.window;
        sizeMessage = static_cast<UINT>(step.value);
        sizeLimit = step.limit;
        return S_OK;
    case Op::SetErrorWindow:
        return step.window ? S_OK : E_FAIL;
    case Op::SetFailureWindow:
        return S_OK;
    case Op::GetBytesWritten:
    case Op::GetCurFile:
        return E_POINTER; // played with a null out-pointer; the values are checked every step
    case Op::SetCallback:
        callbacks[step.kind] = {step.window, step.value};
        // Callback mode is never switched off by removing a callback; it lasts until Recreate.
        callbackMode = callbackMode || step.window;
        return S_OK;
    case Op::SetFramed:
        framed = step.value;
        return S_OK;
    case Op::SetEndCodes:
        endCodes = step.value;
        return S_OK;
    case Op::SetAnswer:
        answer = step.value;
        return S_OK;
    case Op::GraphPause:
        return graph == GraphState::Paused ? S_OK : Pause();
    case Op::GraphRun:
        // Like a stop, a change to the state the graph is in already reaches no filter.
        if (graph == GraphState::Running) {
            return S_OK;
        }
        if (graph == GraphState::Stopped) {
            HRESULT paused = Pause();
            if (FAILED(paused)) {
                return paused;
            }
        }
        return Run();
    case Op::GraphStop:
        if (graph == GraphState::Stopped) {
            return S_OK;
        }
        return StopGraph(graph);
    case Op::DirectRun:
        return Run();
    case Op::Sample:
        return Receive(step.sample);
    case Op::NewSegment:
        lastSampleTime = 0;
        return S_OK;
    case Op::EndOfStream:
        if (callbackMode) {
            SendEndNotice();
        }
        return filterState == GraphState::Stopped ? VFW_E_WRONG_STATE : S_OK;
    case Op::AppendData:
        return AppendData(step);
    case Op::CloseFile:
        // A running writer is looked at before callback mode turns closing into nothing.
        return writerRunning ? VFW_E_NOT_STOPPED : CloseFile();
    // The stop comes first because it drains the queue to the disk and sends the end notice, both
    // of which need the state that Destroy wipes.
    case Op::Recreate: {
        HRESULT stopped = graph == GraphState::Stopped ? S_OK : StopGraph(graph);
        Destroy();
        return stopped;
    }
    }
    return E_UNEXPECTED;
}

// Opens a file and starts the writer only from runState 1, so a pause in the middle of a run
// leaves both alone. A failed open returns before runState and filterState change.
HRESULT DumpModel::Pause() {
    // Leaving Stopped begins a new stream, which may be told its end again; a pause of a running
    // filter does not.
    if (filterState == GraphState::Stopped) {
        endNoticeSent = false;
    }
    if (runState == 1) {
        if (!callbackMode && !writerRunning) {
            HRESULT opened = OpenFile();
            if (opened != S_OK) {
                return opened;
            }
            // Without a name nothing was opened, and no writer starts.
            writerRunning = openFile != NameChoice::None;
            queued.clear();
        }
        sizeLimitReported = false;
    }
    runState = 2;
    filterState = GraphState::Paused;
    return S_OK;
}

HRESULT DumpModel::Run() {
    if (filterState == GraphState::Stopped) {
        HRESULT paused = Pause();
        if (FAILED(paused)) {
            return paused;
        }
    }
    runState = 3;
    filterState = GraphState::Running;
    return S_OK;
}

HRESULT DumpModel::StopGraph(GraphState graph) {
    // A running graph pauses its filters before it stops them, and reports the first failure.
    HRESULT paused = graph == GraphState::Running ? Pause() : S_OK;
    // Runs even if the pause failed. If an unusable name was set during a run without a file, the
    // pause fails to open it, the filter still stops, and the pause's error is returned.
    HRESULT stopped = Stop();
    return paused != S_OK ? paused : stopped;
}

// The open file stays open with its position, so the next run carries on where this one ended
// unless CloseFile comes between.
HRESULT DumpModel::Stop() {
    if (writerRunning) {
        DrainWriter();
    }
    if (callbackMode) {
        SendEndNotice();
    }
    runState = 1;
    filterState = GraphState::Stopped;
    return S_OK;
}

HRESULT DumpModel::OpenFile() {
    // A file that is still open is kept, even if another name has been set since.
    if (callbackMode || openFile != NameChoice::None) {
        return S_OK;
    }
    switch (fileName) {
    case NameChoice::None:
        return S_OK;
    case NameChoice::Longest:
    case NameChoice::TooLong:
        return nameUnusable;
    case NameChoice::MissingFolder:
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case NameChoice::Folder:
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    default:
        break;
    }
    std::optional<std::vector<BYTE>>& file = disk[fileName];
    // Mode 1 empties an existing file; a missing file is created in any mode.
    if (openMode == 1 || !file) {
        file.emplace();
    }
    openFile = fileName;
    // With 100 bytes on disk, mode 2 starts at 100. Mode 1 starts at 0 in an emptied file, and
    // other values start at 0 over the old bytes.
    filePosition = openMode == 2 ? file->size() : 0;
    bytesWritten = 0;
    return S_OK;
}

HRESULT DumpModel::CloseFile() {
    if (!callbackMode) {
        openFile = NameChoice::None;
    }
    return S_OK;
}

// The order of the checks decides which error is seen when several apply: a negative length, then
// a null pointer (step.window) with a length above 0, then a running writer. Callback mode
// succeeds without writing.
HRESULT DumpModel::AppendData(const Step& step) {
    if (step.value < 0) {
        return E_INVALIDARG;
    }
    if (step.window && step.value > 0) {
        return E_POINTER;
    }
    if (writerRunning) {
        return VFW_E_NOT_STOPPED;
    }
    if (callbackMode) {
        return S_OK;
    }
    if (openFile == NameChoice::None) {
        // Stricter than OpenFile: having no name is an error here, and a missing file is not
        // created.
        switch (fileName) {
        case NameChoice::None:
        case NameChoice::Longest:
        case NameChoice::TooLong:
            return nameUnusable;
        case NameChoice::MissingFolder:
            return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        case NameChoice::Folder:
            return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
        default:
            break;
        }
        if (!disk[fileName]) {
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
        // Unlike OpenFile this leaves bytesWritten alone, so the appended bytes add to the earlier
        // count and towards the size limit.
        openFile = fileName;
        filePosition = disk[fileName]->size();
    }
    std::vector<BYTE> bytes = SampleBytes(step.sample);
    HRESULT written = WriteFileData(bytes.data(), bytes.size());
    // Closes after a failed write too, and also closes a file that an earlier run left open.
    CloseFile();
    return written;
}

// Bytes are counted before the limit is checked, so refused ones count as well. With a limit of
// 100 and 80 written, 20 more fit exactly; 30 more make 110 and are refused whole, and later
// writes fail too. The message is posted once, until a Pause from runState 1 allows it again.
HRESULT DumpModel::WriteFileData(const BYTE* bytes, size_t count) {
    bytesWritten += static_cast<LONGLONG>(count);
    if (sizeLimit != 0 && bytesWritten > sizeLimit) {
        if (!sizeLimitReported) {
            Post(sizeWindow, sizeMessage, 0, 0);
            sizeLimitReported = true;
        }
        return E_FAIL;
    }
    std::vector<BYTE>& file = *disk[openFile];
    // The file grows only when the write passes its end. Three bytes at position 4 of a 10-byte
    // file replace bytes 4 to 6 and leave the rest.
    if (file.size() < filePosition + count) {
        file.resize(filePosition + count);
    }
    std::copy(bytes, bytes + count, file.begin() + static_cast<std::ptrdiff_t>(filePosition));
    filePosition += count;
    return S_OK;
}

void DumpModel::Queue(const BYTE* bytes, size_t count) {
    if (writerRunning) {
        queued.insert(queued.end(), bytes, bytes + count);
    }
}

// 300000 queued bytes are written as 131072, 131072 and 37856. A refused piece does not end the
// loop, so the pieces after it still raise bytesWritten.
void DumpModel::DrainWriter() {
    for (size_t done = 0; done < queued.size(); done += piece) {
        WriteFileData(queued.data() + done, std::min(piece, queued.size() - done));
    }
    queued.clear();
    writerRunning = false;
}

// Only a sync sample moves the settled time. After 500, a sample starting at 900 settles at 900 if
// it is a sync point and stays at 500 if not; a sync sample without a start also keeps 500. The
// time is stored before the pointer can fail, so a failed sample still counts for the next one.
HRESULT DumpModel::Receive(const SampleShape& sample) {
    REFERENCE_TIME start = sample.hasStart ? sample.start : lastSampleTime;
    Settled settled{sample.sync ? start : lastSampleTime, sample.sync};
    lastSampleTime = settled.time;
    if (sample.pointerFails) {
        return E_UNEXPECTED;
    }
    return DeliverSample(sample, SampleBytes(sample), settled);
}

HRESULT DumpModel::DeliverSample(const SampleShape& sample, const std::vector<BYTE>& bytes,
                                 Settled settled) {
    if (runState == 1) {
        return S_OK;
    }
    // The first sequence header is only noted; each later one gets an end code ahead of its
    // sample. The note survives a stop and is cleared by Recreate.
    if (endCodes == 1 && StartsWithSequenceHeader(bytes)) {
        if (!seenSequenceHeader) {
            seenSequenceHeader = true;
        } else if (callbacks[bufferKind].installed) {
            if (framed != 0) {
                // Laid out like a framed payload: time 0, length 4 in little-endian order, then
                // the four code bytes.
                BYTE record[12] = {0, 0, 0, 0, 4, 0, 0, 0, 0x00, 0x00, 0x01, 0xB7};
                calls.push_back(BufferCallText(callbacks[bufferKind].context, record, 12, FALSE));
            } else {
                calls.push_back(BufferCallText(callbacks[bufferKind].context, endCode, 4, FALSE));
            }
        } else {
            Queue(endCode, sizeof endCode);
        }
    }
    int length = static_cast<int>(bytes.size());
    // An empty payload still has the sample's buffer behind it.
    const BYTE* data = bytes.empty() ? endCode : bytes.data();
    // The installed callback with the lowest kind takes the sample alone, and nothing is queued
    // for the file. SendEndNotice, by contrast, tells each installed callback.
    for (int kind = bufferKind; kind <= flaggedKind; ++kind) {
        if (callbacks[kind].installed) {
            return CallPayload(kind, sample, data, length, settled);
        }
    }
    if (openFile != NameChoice::None) {
        Queue(bytes.data(), bytes.size());
    }
    return S_OK;
}

HRESULT DumpModel::CallPayload(int kind, const SampleShape& sample, const BYTE* data, int length,
                               Settled settled) {
    int context = callbacks[kind].context;
    switch (kind) {
    case bufferKind:
        if (framed != 0) {
            BYTE header[8];
            // Turns 100 ns units into 90 kHz ticks: 10000000, one second, becomes 90000.
            PutLittleEndian(header, static_cast<LONG>(settled.time * 9 / 1000));
            PutLittleEndian(header + 4, length);
            calls.push_back(BufferCallText(context, header, 8, FALSE));
        }
        calls.push_back(BufferCallText(context, data, length, FALSE));
        break;
    case timedKind:
        calls.push_back(TimedCallText(context, settled.sync ? settled.time : -1, data, length));
        break;
    case sampleKind: {
        LONGLONG start = 0, stop = 0;
        // Uses the sample's own times, not the settled one. A start without a stop gives a
        // duration of 1; without a start both values are 0.
        if (sample.hasStart) {
            start = sample.start;
            stop = sample.hasStop ? sample.stop : sample.start + 1;
        }
        calls.push_back(SampleCallText(context, start, stop - start, settled.sync, data, length));
        break;
    }
    default:
        calls.push_back(FlaggedCallText(context, data, length, settled.sync, FALSE));
        break;
    }
    return Answer();
}

void DumpModel::SendEndNotice() {
    if (endNoticeSent) {
        return;
    }
    if (callbacks[bufferKind].installed) {
        calls.push_back(BufferCallText(callbacks[bufferKind].context, nullptr, 0, TRUE));
    }
    if (callbacks[timedKind].installed) {
        calls.push_back(TimedCallText(callbacks[timedKind].context, -1, nullptr, 0));
    }
    if (callbacks[sampleKind].installed) {
        calls.push_back(SampleCallText(callbacks[sampleKind].context, -1, -1, FALSE, nullptr, 0));
    }
    if (callbacks[flaggedKind].installed) {
        calls.push_back(FlaggedCallText(callbacks[flaggedKind].context, nullptr, 0, FALSE, TRUE));
    }
    // Set even if no callback was there to tell, so one installed later in the same stream gets no
    // notice.
    endNoticeSent = true;
}

// Assigning a fresh model resets each member, so whatever must outlive the object has to be moved
// aside first and put back. A new member of that kind needs the same two steps here.
void DumpModel::Destroy() {
    // The end of the object closes its file, in callback mode too.
    openFile = NameChoice::None;
    int keptAnswer = answer;
    auto keptDisk = std::move(disk);
    auto keptCalls = std::move(calls);
    auto keptMessages = std::move(messages);
    *this = DumpModel();
    answer = keptAnswer;
    disk = std::move(keptDisk);
    calls = std::move(keptCalls);
    messages = std::move(keptMessages);
}

void DumpModel::Post(bool toRecorder, UINT message, WPARAM wParam, LPARAM lParam) {
    // A message posted to a null window goes to the posting thread's queue, not to the recorder.
    if (toRecorder) {
        messages.push_back(MessageText(message, wParam, lParam));
    }
}
