#pragma once
// Callbacks that a host installs through the dump object's interfaces, recording every call. Each
// is installed with its own endpoint as context, so a call with another function's context shows.
#include "include/vxdump.h"

#include <windows.h>

#include <deque>
#include <mutex>
#include <vector>

enum class Callback { Buffer, Timed, Sample, Flagged };

struct CallbackCall {
    Callback function;
    bool ownContext;
    std::vector<BYTE> bytes; // what data pointed to
    bool nullData;
    int length;
    LONGLONG time = 0;                // timed
    LONGLONG start = 0, duration = 0; // sample
    BOOL syncPoint = FALSE;           // sample, flagged
    BOOL endOfStream = FALSE;         // buffer, flagged
};

class HostCallbacks {
public:
    // Installs (or, with install false, removes) the callback through IVXDumpDispatch4 or 5.
    HRESULT Set(IUnknown* dump, Callback which, bool install = true);
    // The answers of the callback's next calls, in order; 1 once they run out.
    void Answer(Callback which, std::vector<int> answers);

    std::vector<CallbackCall> Calls() const;
    std::vector<std::vector<BYTE>> Bytes() const;
    void Clear();

private:
    struct Endpoint {
        HostCallbacks* owner;
        Callback which;
        std::deque<int> answers;
    };
    static int Record(Callback function, void* context, CallbackCall call, const BYTE* data);
    static int __cdecl OnBuffer(BYTE* data, int length, BOOL endOfStream, void* context);
    static int __cdecl OnTimed(LONGLONG time, BYTE* data, int length, void* context);
    static int __cdecl OnSample(LONGLONG start, LONGLONG duration, BOOL syncPoint, BYTE* data,
                                int length, void* context);
    static int __cdecl OnFlagged(BYTE* data, int length, BOOL syncPoint, BOOL endOfStream,
                                 void* context);

    mutable std::mutex lock;
    Endpoint endpoints[4] = {{this, Callback::Buffer, {}},
                             {this, Callback::Timed, {}},
                             {this, Callback::Sample, {}},
                             {this, Callback::Flagged, {}}};
    std::vector<CallbackCall> calls;
};
