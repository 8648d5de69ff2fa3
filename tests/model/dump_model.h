#pragma once
// A reference model of the dump object as a host sees it: settings, run state, the open file and
// the bytes on disk, the callback calls and window messages to expect, the byte counter. It knows
// nothing of threads: the writer thread's work is done at the stop that ends its run.
#include "tests/model/steps.h"

#include <windows.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

enum class GraphState { Stopped, Paused, Running };

class DumpModel {
public:
    // The step's result; `graph` is the graph's state before a graph step.
    HRESULT Apply(const Step& step, GraphState graph);

    bool WriterRunning() const { return writerRunning; }
    bool SizeLimitSet() const { return sizeLimit != 0; }
    LONGLONG BytesWritten() const { return bytesWritten; }
    LONG OpenMode() const { return openMode; }
    NameChoice FileName() const { return fileName; }
    // What the files that can be opened hold; nullopt for one that does not exist.
    const std::optional<std::vector<BYTE>>& Disk(NameChoice name) const;
    const std::vector<std::string>& Calls() const { return calls; }
    const std::vector<std::string>& Messages() const { return messages; }

private:
    struct Callback {
        bool installed = false;
        int context = 0;
    };
    struct Settled {
        REFERENCE_TIME time = 0;
        bool sync = false;
    };

    HRESULT Pause();
    HRESULT Run();
    HRESULT Stop();
    HRESULT StopGraph(GraphState graph);
    HRESULT OpenFile();
    HRESULT CloseFile();
    HRESULT AppendData(const Step& step);
    HRESULT WriteFileData(const BYTE* bytes, size_t count);
    HRESULT Receive(const SampleShape& sample);
    HRESULT DeliverSample(const SampleShape& sample, const std::vector<BYTE>& bytes,
                          Settled settled);
    HRESULT CallPayload(int kind, const SampleShape& sample, const BYTE* data, int length,
                        Settled settled);
    void SendEndNotice();
    void Queue(const BYTE* bytes, size_t count);
    void DrainWriter();
    void Destroy();
    void Post(bool toRecorder, UINT message, WPARAM wParam, LPARAM lParam);
    HRESULT Answer() const { return answer == 1 ? S_OK : E_FAIL; }

    // Settings and state of the object, reset by Recreate.
    NameChoice fileName = NameChoice::None;
    int runState = 0;
    GraphState filterState = GraphState::Stopped;
    LONG openMode = 1;
    bool sizeWindow = false;
    UINT sizeMessage = 0;
    LONGLONG sizeLimit = 0;
    bool sizeLimitReported = false;
    bool callbackMode = false;
    std::array<Callback, 4> callbacks{};
    LONG framed = 0;
    LONG endCodes = 0;
    bool seenSequenceHeader = false;
    bool endNoticeSent = false;
    NameChoice openFile = NameChoice::None; // None while no file is open
    size_t filePosition = 0;
    LONGLONG bytesWritten = 0;
    bool writerRunning = false;
    std::vector<BYTE> queued; // what the running writer has been given
    REFERENCE_TIME lastSampleTime = 0;

    // What outlives an object: the callbacks' answer, the files, the recorded calls and messages.
    int answer = 1;
    std::map<NameChoice, std::optional<std::vector<BYTE>>> disk{{NameChoice::FileA, std::nullopt},
                                                                {NameChoice::FileB, std::nullopt}};
    std::vector<std::string> calls;
    std::vector<std::string> messages;
};
