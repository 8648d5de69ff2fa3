#pragma once
// The real dump object as the random driver plays it: created from the built module's class
// factory, put in the runtime's filter graph behind the test push source, with a message-only
// window for its notices and recording callbacks. Each step is played the way a host or the
// graph would make it.
#include "tests/model/dump_model.h"
#include "tests/model/steps.h"
#include "tools/common/graph.h"
#include "tests/support/message_recorder.h"
#include "tools/common/push_source.h"

#include "include/vxdump.h"

#include <dshow.h>
#include <wrl/client.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class ModelHost {
public:
    explicit ModelHost(std::wstring folder); // a scratch folder for the files
    ~ModelHost();
    ModelHost(const ModelHost&) = delete;
    ModelHost& operator=(const ModelHost&) = delete;

    HRESULT Created() const { return created; }
    HRESULT Apply(const Step& step);

    GraphState Graph() const;
    std::wstring Path(NameChoice name) const;
    std::optional<std::vector<BYTE>> Disk(NameChoice name) const;
    std::vector<std::string> Calls() const;
    std::vector<std::string> Messages(); // pumps this thread's queue first
    LONGLONG BytesWritten() const;
    LONG OpenMode() const;
    std::optional<std::wstring> CurrentFile() const;

private:
    HRESULT Create();
    void Release();
    HRESULT Receive(const SampleShape& shape);
    HRESULT AppendData(const Step& step);

    std::wstring folder;
    HRESULT created = E_UNEXPECTED;
    Microsoft::WRL::ComPtr<IClassFactory> factory;
    MessageRecorder recorder;

    std::unique_ptr<TestGraph> graph;
    Microsoft::WRL::ComPtr<PushSource> source;
    Microsoft::WRL::ComPtr<IBaseFilter> filter;
    Microsoft::WRL::ComPtr<IFileSinkFilter> sink;
    Microsoft::WRL::ComPtr<IVXDumpDispatch> dispatch;
    Microsoft::WRL::ComPtr<IVXDumpDispatch2> dispatch2;
    Microsoft::WRL::ComPtr<IVXDumpDispatch3> dispatch3;
    Microsoft::WRL::ComPtr<IVXDumpDispatch4> dispatch4;
    Microsoft::WRL::ComPtr<IVXDumpDispatch5> dispatch5;
    Microsoft::WRL::ComPtr<IMemInputPin> input;
};
