#pragma once
// The runtime's own filter graph manager, with the calls graph tests make: adding filters,
// connecting pins directly, changing state and waiting for events with time-outs.
#include "tools/common/com_scope.h"

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

// The runtime's null renderer, a sink that accepts any media type; mingw-w64's headers lack its id.
inline constexpr CLSID NullRendererClassId = {
    0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

// The filter's first pin of the given direction, or null.
Microsoft::WRL::ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction);

// IMediaControl::Stop, and every filter stopped even after a Run or Pause that failed. Such a
// change leaves the filters it reached paused while the runtime's graph counts itself stopped;
// its Stop then reaches none of them, and its last Release never ends: it removes its filters
// over and over, and a paused pin refuses to be disconnected.
HRESULT StopGraph(IMediaControl* control);

class TestGraph {
public:
    TestGraph(); // creates CLSID_FilterGraph; see CreateResult
    TestGraph(const TestGraph&) = delete;
    TestGraph& operator=(const TestGraph&) = delete;

    HRESULT CreateResult() const { return created; }
    IGraphBuilder* Graph() const { return graph.Get(); }
    IMediaControl* Control() const { return control.Get(); }
    IMediaEvent* Events() const { return events.Get(); }

    HRESULT AddFilter(IBaseFilter* filter, const wchar_t* name);
    // IFilterGraph::ConnectDirect; give the output pin first, as Windows expects.
    HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type = nullptr);

    HRESULT Pause();
    HRESULT Run();
    HRESULT Stop(); // StopGraph
    HRESULT GetState(DWORD ms, FILTER_STATE* state);

    // Waits for EC_COMPLETE through the event queue, skipping and freeing other events; returns
    // its status (param1), or E_ABORT when none came within `ms`. Unlike WaitForCompletion this
    // sees the completion of every run of the same graph.
    HRESULT WaitForComplete(DWORD ms);
    // Takes every event that arrives within `ms` and counts those with `code`.
    int CountEvents(long code, DWORD ms);

private:
    HRESULT NextEvent(ULONGLONG deadline, long& code, LONG_PTR& param1, LONG_PTR& param2);

    HRESULT created = E_UNEXPECTED;
    Microsoft::WRL::ComPtr<IGraphBuilder> graph;
    Microsoft::WRL::ComPtr<IMediaControl> control;
    Microsoft::WRL::ComPtr<IMediaEvent> events;
};
