/*
 * Acts as a host that installs callbacks on the dump object and records their calls. Set hands the
 * dump a static function together with the endpoint at the callback's enum index. When the dump
 * calls back, that function packs its arguments into a CallbackCall, and Record uses the context
 * to find the endpoint and its owner, stores the call and chooses the return value. One lock
 * guards the calls and the queued answers, so a test can read them while calls come in on another
 * thread.
 */
#include "tests/filter/host_callbacks.h"

#include <wrl/client.h>

#include <utility>

using Microsoft::WRL::ComPtr;

HRESULT HostCallbacks::Set(IUnknown* dump, Callback which, bool install) {
    Endpoint* endpoint = &endpoints[static_cast<int>(which)];
    ComPtr<IVXDumpDispatch4> dispatch4;
    ComPtr<IVXDumpDispatch5> dispatch5;
    // Both interfaces are obtained before the switch, whichever one the callback needs, so a dump
    // that lacks either gets nothing installed.
    HRESULT hr = dump->QueryInterface(IID_PPV_ARGS(&dispatch4));
    if (SUCCEEDED(hr)) {
        hr = dump->QueryInterface(IID_PPV_ARGS(&dispatch5));
    }
    if (FAILED(hr)) {
        return hr;
    }
    switch (which) {
    case Callback::Buffer:
        return dispatch4->SetBufferCallback(endpoint, install ? OnBuffer : nullptr);
    case Callback::Timed:
        return dispatch4->SetTimedBufferCallback(endpoint, install ? OnTimed : nullptr);
    case Callback::Sample:
        return dispatch5->SetSampleCallback(endpoint, install ? OnSample : nullptr);
    case Callback::Flagged:
        return dispatch5->SetFlaggedBufferCallback(endpoint, install ? OnFlagged : nullptr);
    }
    return E_INVALIDARG;
}

void HostCallbacks::Answer(Callback which, std::vector<int> answers) {
    std::lock_guard guard(lock);
    // Replaces answers left over from an earlier call instead of adding to them.
    endpoints[static_cast<int>(which)].answers.assign(answers.begin(), answers.end());
}

std::vector<CallbackCall> HostCallbacks::Calls() const {
    std::lock_guard guard(lock);
    return calls;
}

std::vector<std::vector<BYTE>> HostCallbacks::Bytes() const {
    std::vector<std::vector<BYTE>> bytes;
    // Calls takes the lock and returns a copy. Locking here as well would deadlock, as std::mutex
    // is not recursive.
    for (const CallbackCall& call : Calls()) {
        bytes.push_back(call.bytes);
    }
    return bytes;
}

void HostCallbacks::Clear() {
    std::lock_guard guard(lock);
    calls.clear();
}

int HostCallbacks::Record(Callback function, void* context, CallbackCall call, const BYTE* data) {
    auto* endpoint = static_cast<Endpoint*>(context);
    call.function = function;
    call.ownContext = endpoint->which == function;
    call.nullData = data == nullptr;
    // The length is recorded as it came, even when it is zero or negative or the data is null; in
    // those cases bytes stays empty.
    if (data && call.length > 0) {
        call.bytes.assign(data, data + call.length);
    }
    std::lock_guard guard(endpoint->owner->lock);
    endpoint->owner->calls.push_back(std::move(call));
    if (endpoint->answers.empty()) {
        return 1;
    }
    // With the answers {0, 5} the next two calls return 0 and 5, and later ones return 1.
    const int answer = endpoint->answers.front();
    endpoint->answers.pop_front();
    return answer;
}

int HostCallbacks::OnBuffer(BYTE* data, int length, BOOL endOfStream, void* context) {
    CallbackCall call{};
    call.length = length;
    call.endOfStream = endOfStream;
    return Record(Callback::Buffer, context, std::move(call), data);
}

int HostCallbacks::OnTimed(LONGLONG time, BYTE* data, int length, void* context) {
    CallbackCall call{};
    call.length = length;
    call.time = time;
    return Record(Callback::Timed, context, std::move(call), data);
}

int HostCallbacks::OnSample(LONGLONG start, LONGLONG duration, BOOL syncPoint, BYTE* data,
                            int length, void* context) {
    CallbackCall call{};
    call.length = length;
    call.start = start;
    call.duration = duration;
    call.syncPoint = syncPoint;
    return Record(Callback::Sample, context, std::move(call), data);
}

int HostCallbacks::OnFlagged(BYTE* data, int length, BOOL syncPoint, BOOL endOfStream,
                             void* context) {
    CallbackCall call{};
    call.length = length;
    call.syncPoint = syncPoint;
    call.endOfStream = endOfStream;
    return Record(Callback::Flagged, context, std::move(call), data);
}
