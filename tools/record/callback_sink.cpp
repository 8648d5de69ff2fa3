/*
 * Turns four callback signatures into one CallbackCall record and sends each through Take, which
 * logs it and gathers its bytes for the file. Open comes before the stream runs, and Install hands
 * out the sink's own address, so the sink has to stay alive while callbacks can arrive. The first
 * write error stays in writeFailure, and Close reports it after writing what is left.
 */
#include "tools/record/callback_sink.h"

#include <wrl/client.h>

namespace {

// 1048576 bytes: the most that is gathered before a write. Open reserves it at once, so gathering
// does not reallocate.
constexpr size_t gatherLimit = 1 << 20;

} // namespace

// The result of the last write is lost here; a caller that needs it calls Close first.
CallbackSink::~CallbackSink() {
    Close();
}

bool CallbackSink::Open(const std::wstring& path, HRESULT& error) {
    file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    // The error is read straight after CreateFileW, before another call can replace it.
    error = file == INVALID_HANDLE_VALUE ? HRESULT_FROM_WIN32(GetLastError()) : S_OK;
    pending.reserve(gatherLimit);
    return file != INVALID_HANDLE_VALUE;
}

bool CallbackSink::Close() {
    // A second Close does nothing and gives the same answer as the first.
    if (file == INVALID_HANDLE_VALUE) {
        return SUCCEEDED(writeFailure);
    }
    Flush();
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    return SUCCEEDED(writeFailure);
}

HRESULT CallbackSink::Install(IUnknown* dump, OutputMode mode) {
    Microsoft::WRL::ComPtr<IVXDumpDispatch4> dispatch4;
    Microsoft::WRL::ComPtr<IVXDumpDispatch5> dispatch5;
    HRESULT hr = dump->QueryInterface(IID_PPV_ARGS(&dispatch4));
    // Both interfaces are required whatever the mode, so a dump that lacks either one is refused
    // before the switch.
    if (SUCCEEDED(hr)) {
        hr = dump->QueryInterface(IID_PPV_ARGS(&dispatch5));
    }
    if (FAILED(hr)) {
        return hr;
    }
    switch (mode) {
    case OutputMode::BufferCallback:
        return dispatch4->SetBufferCallback(this, OnBuffer);
    case OutputMode::TimedCallback:
        return dispatch4->SetTimedBufferCallback(this, OnTimed);
    case OutputMode::SampleCallback:
        return dispatch5->SetSampleCallback(this, OnSample);
    case OutputMode::FlaggedCallback:
        return dispatch5->SetFlaggedBufferCallback(this, OnFlagged);
    // File output has no callback to install, so it ends as E_INVALIDARG.
    case OutputMode::File:
        break;
    }
    return E_INVALIDARG;
}

bool CallbackSink::Flush() {
    if (!pending.empty() && SUCCEEDED(writeFailure)) {
        DWORD written = 0;
        if (!WriteFile(file, pending.data(), DWORD(pending.size()), &written, nullptr)) {
            writeFailure = HRESULT_FROM_WIN32(GetLastError());
        }
    }
    // Cleared after a failure too, so the same bytes are not tried again.
    pending.clear();
    return SUCCEEDED(writeFailure);
}

int CallbackSink::Take(const CallbackCall& call, const BYTE* data) {
    // Logged before any test or write, so the record also holds empty calls and those that are
    // refused.
    calls.push_back(call);
    if (call.endOfStream) {
        ++endOfStreamCalls;
        return 1;
    }
    // Calls without data are accepted. The test also keeps a negative length out of the unsigned
    // sums below.
    if (!data || call.length <= 0) {
        return 1;
    }
    payloadBytes += call.length;
    // With 1000000 bytes pending, 40000 more are gathered. 60000 more would pass the limit, so the
    // pending bytes are written first, which keeps the file in order, and the new ones then go
    // straight to the file.
    if (pending.size() + call.length <= gatherLimit) {
        pending.insert(pending.end(), data, data + call.length);
        return 1;
    }
    if (!Flush()) {
        return 0;
    }
    DWORD written = 0;
    if (!WriteFile(file, data, DWORD(call.length), &written, nullptr)) {
        writeFailure = HRESULT_FROM_WIN32(GetLastError());
        return 0;
    }
    return 1;
}

int __cdecl CallbackSink::OnBuffer(BYTE* data, int length, BOOL endOfStream, void* context) {
    CallbackCall call{data != nullptr, length};
    call.endOfStream = endOfStream;
    // `context` is the `this` that Install passed along.
    return static_cast<CallbackSink*>(context)->Take(call, data);
}

int __cdecl CallbackSink::OnTimed(LONGLONG time, BYTE* data, int length, void* context) {
    CallbackCall call{data != nullptr, length, time};
    // This callback has no end-of-stream flag: the end comes as null data of length 0.
    call.endOfStream = !data && length == 0;
    return static_cast<CallbackSink*>(context)->Take(call, data);
}

int __cdecl CallbackSink::OnSample(LONGLONG start, LONGLONG duration, BOOL syncPoint, BYTE* data,
                                   int length, void* context) {
    CallbackCall call{data != nullptr, length, start, duration, syncPoint};
    call.endOfStream = !data && length == 0;
    return static_cast<CallbackSink*>(context)->Take(call, data);
}

int __cdecl CallbackSink::OnFlagged(BYTE* data, int length, BOOL syncPoint, BOOL endOfStream,
                                    void* context) {
    CallbackCall call{data != nullptr, length};
    // Set by name because the times that stand before it in OnSample's initialiser are not given
    // by this callback.
    call.sync = syncPoint;
    call.endOfStream = endOfStream;
    return static_cast<CallbackSink*>(context)->Take(call, data);
}
