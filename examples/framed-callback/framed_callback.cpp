// A C++ host of VXDump: plays a PCM WAV file through the runtime's graph
// File Source (Async) -> WAVE parser -> VXDump and takes the samples through VXDump's buffer
// callback in framed mode, where an 8-byte header (90 kHz time, length) comes before each
// payload. VXDump.ax is loaded from the program's folder through its DllGetClassObject, with no
// registration. The program checks that every header announces the payload that follows, that
// the payloads are the file's PCM data in order, stamped with the time of their position, and
// that the end of the stream arrives once, last.
//   framed-callback FILE.wav
// Exit codes: 0 the calls match the file, 1 they do not, 2 a step failed.
#include <windows.h>
#include <dshow.h>

#include <wrl/client.h>

#include "vxdump.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// The runtime's WAVE parser; the platform's id libraries do not define its class id.
const CLSID waveParserClass = {
    0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};
const long completionTimeoutMs = 20000;

struct Wave {
    std::vector<BYTE> data;
    uint32_t bytesPerSecond = 0;
};

uint32_t LittleEndian(const BYTE* at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = value << 8 | at[i];
    }
    return value;
}

// The PCM data and byte rate of a RIFF WAVE file; false when it is not one.
bool ReadWave(const wchar_t* path, Wave& wave) {
    std::ifstream in(path, std::ios::binary);
    std::vector<BYTE> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
        std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
        return false;
    }
    for (size_t at = 12; at + 8 <= file.size();) {
        uint32_t size = LittleEndian(&file[at + 4], 4);
        const BYTE* body = &file[at + 8];
        size_t available = file.size() - at - 8;
        if (std::memcmp(&file[at], "fmt ", 4) == 0 && size >= 16 && available >= 16) {
            wave.bytesPerSecond = LittleEndian(body + 8, 4);
        } else if (std::memcmp(&file[at], "data", 4) == 0) {
            wave.data.assign(body, body + (size < available ? size : available));
            return wave.bytesPerSecond != 0;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

// Everything the buffer callback is handed, in order. The stream's end may come from the
// graph's thread, the samples from the streaming thread: one lock keeps them in order.
struct Calls {
    std::mutex lock;
    std::vector<std::vector<BYTE>> buffers;
    int endOfStream = 0;
    bool afterEnd = false;
};

int __cdecl OnBuffer(BYTE* data, int length, BOOL endOfStream, void* context) {
    auto* calls = static_cast<Calls*>(context);
    std::lock_guard<std::mutex> hold(calls->lock);
    if (endOfStream) {
        ++calls->endOfStream;
        return 1;
    }
    if (calls->endOfStream) {
        calls->afterEnd = true;
    }
    calls->buffers.emplace_back(data, data + length);
    return 1;
}

int Fail(const char* step, HRESULT hr) {
    std::fprintf(stderr, "framed-callback: %s failed with 0x%08lX\n", step,
                 static_cast<unsigned long>(hr));
    return 2;
}

// A new VXDump filter from the VXDump.ax beside this program.
HRESULT CreateFromModuleBesideProgram(IBaseFilter** filter) {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return E_FAIL;
    }
    std::wstring module(path);
    module = module.substr(0, module.find_last_of(L'\\') + 1) + L"VXDump.ax";
    // Kept loaded for the life of the process: the filter's code lives there.
    HMODULE loaded = LoadLibraryW(module.c_str());
    if (!loaded) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto getClassObject = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(loaded, "DllGetClassObject")));
    if (!getClassObject) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject(CLSID_VXDump, IID_PPV_ARGS(&factory));
    return FAILED(hr) ? hr : factory->CreateInstance(nullptr, IID_PPV_ARGS(filter));
}

// The filter's first pin of the direction; null when it has none.
ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
    ComPtr<IEnumPins> pins;
    ComPtr<IPin> pin;
    if (SUCCEEDED(filter->EnumPins(&pins))) {
        while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
            PIN_DIRECTION direction;
            if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) {
                return pin;
            }
        }
    }
    return nullptr;
}

HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to) {
    ComPtr<IPin> output = FirstPin(from, PINDIR_OUTPUT);
    ComPtr<IPin> input = FirstPin(to, PINDIR_INPUT);
    return output && input ? graph->ConnectDirect(output.Get(), input.Get(), nullptr) : E_FAIL;
}

// Runs the file through VXDump in framed callback mode; 0 when the graph ran to its end.
int Play(const wchar_t* path, Calls& calls) {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> source, parser, dump;
    ComPtr<IVXDumpDispatch4> callbacks;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    HRESULT hr;
    if (FAILED(hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_PPV_ARGS(&graph)))) {
        return Fail("creating the filter graph", hr);
    }
    if (FAILED(hr = CreateFromModuleBesideProgram(&dump))) {
        return Fail("creating VXDump from the VXDump.ax beside the program", hr);
    }
    // Framing first, then the callback: from the callback's installation on, the filter writes
    // no file.
    if (FAILED(hr = dump.As(&callbacks)) || FAILED(hr = callbacks->SetFramedOutput(TRUE)) ||
        FAILED(hr = callbacks->SetBufferCallback(&calls, OnBuffer))) {
        return Fail("installing the framed buffer callback", hr);
    }
    if (FAILED(hr = CoCreateInstance(waveParserClass, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_PPV_ARGS(&parser)))) {
        return Fail("creating the WAVE parser", hr);
    }
    if (FAILED(hr = graph->AddSourceFilter(path, L"source", &source)) ||
        FAILED(hr = graph->AddFilter(parser.Get(), L"WAVE parser")) ||
        FAILED(hr = graph->AddFilter(dump.Get(), L"VXDump"))) {
        return Fail("adding the filters", hr);
    }
    if (FAILED(hr = ConnectFilters(graph.Get(), source.Get(), parser.Get())) ||
        FAILED(hr = ConnectFilters(graph.Get(), parser.Get(), dump.Get()))) {
        return Fail("connecting the filters", hr);
    }
    if (FAILED(hr = graph.As(&control)) ||
        FAILED(hr = graph->QueryInterface(IID_IMediaEvent, &events))) {
        return Fail("asking the graph for its control", hr);
    }
    if (FAILED(hr = control->Run())) {
        // A failed Run leaves the filters it paused paused while the graph counts itself stopped,
        // so that its Stop reaches none of them and its last Release never ends (a paused pin
        // refuses to be disconnected). A Pause counts the graph as paused whatever its filters
        // answer; the Stop after it reaches them all.
        OAFilterState state = State_Stopped;
        if (control->GetState(0, &state) == VFW_S_STATE_INTERMEDIATE && state == State_Stopped) {
            control->Pause();
        }
        control->Stop();
        return Fail("running the graph", hr);
    }
    long completion = 0;
    hr = events->WaitForCompletion(completionTimeoutMs, &completion);
    control->Stop();
    if (hr != S_OK || completion != EC_COMPLETE) {
        return Fail("waiting for the end of the stream", hr);
    }
    return 0;
}

// 0 when the calls are the file's data, framed, and one end of the stream; 1 otherwise.
int Check(const Wave& wave, Calls& calls) {
    std::lock_guard<std::mutex> hold(calls.lock);
    if (calls.endOfStream != 1 || calls.afterEnd) {
        std::fprintf(stderr, "framed-callback: %d end-of-stream calls%s\n", calls.endOfStream,
                     calls.afterEnd ? ", data after one" : "");
        return 1;
    }
    if (calls.buffers.size() % 2 != 0) {
        std::fprintf(stderr, "framed-callback: a header without its payload\n");
        return 1;
    }
    std::vector<BYTE> payloads;
    int32_t lastTime = 0;
    for (size_t i = 0; i < calls.buffers.size(); i += 2) {
        const std::vector<BYTE>& header = calls.buffers[i];
        const std::vector<BYTE>& payload = calls.buffers[i + 1];
        if (header.size() != 8) {
            std::fprintf(stderr, "framed-callback: header %zu has %zu bytes\n", i / 2,
                         header.size());
            return 1;
        }
        auto time = static_cast<int32_t>(LittleEndian(header.data(), 4));
        uint32_t length = LittleEndian(header.data() + 4, 4);
        // A sample's time is that of its position in the stream (at most one tick off, as the
        // parser's times are rounded to 100 ns); a sample that is no sync point carries the time
        // of the last one that was.
        auto position = static_cast<int64_t>(payloads.size()) * 90000 / wave.bytesPerSecond;
        if (length != payload.size() || time < lastTime || time > position + 1) {
            std::fprintf(stderr,
                         "framed-callback: header %zu says time %ld, length %lu; the payload "
                         "at tick %lld has %zu bytes\n",
                         i / 2, static_cast<long>(time), static_cast<unsigned long>(length),
                         static_cast<long long>(position), payload.size());
            return 1;
        }
        lastTime = time;
        payloads.insert(payloads.end(), payload.begin(), payload.end());
    }
    if (payloads != wave.data) {
        std::fprintf(stderr,
                     "framed-callback: the payloads (%zu bytes) are not the file's %zu "
                     "bytes of PCM data\n",
                     payloads.size(), wave.data.size());
        return 1;
    }
    std::printf("framed-callback: %zu framed payloads, %zu bytes of PCM data, one end of stream\n",
                calls.buffers.size() / 2, payloads.size());
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: framed-callback FILE.wav\n");
        return 2;
    }
    Wave wave;
    if (!ReadWave(argv[1], wave)) {
        std::fprintf(stderr, "framed-callback: %ls is no RIFF WAVE file with PCM data\n", argv[1]);
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        return Fail("starting COM", E_FAIL);
    }
    Calls calls;
    int result = Play(argv[1], calls);
    CoUninitialize();
    return result != 0 ? result : Check(wave, calls);
}
