#pragma once
// Records the calls of the four callback shapes. Each callback is installed with its own
// endpoint as context, so a call that arrives with another function's context is visible.
#include "dump/dump.h"

#include <windows.h>

#include <deque>
#include <vector>

enum class Target { Buffer, Timed, Sample, Flagged };

struct RecordedCall {
    Target function;     // the callback function that ran
    Target contextOwner; // the endpoint it was handed as context
    const BYTE* data;
    std::vector<BYTE> bytes; // copy of what data pointed to
    int length;
    LONGLONG time = 0;                // timed
    LONGLONG start = 0, duration = 0; // sample
    BOOL syncPoint = FALSE;           // sample, flagged
    BOOL endOfStream = FALSE;         // buffer, flagged
};

class CallbackRecorder {
public:
    // Installs the callbacks of the targets given, each with its own endpoint as context.
    void Install(CDump& dump, const std::vector<Target>& targets);
    // Answers given by target's callback to its next calls, in order; 1 once they run out.
    void Answer(Target target, const std::vector<int>& answers);

    const std::vector<RecordedCall>& Calls() const { return calls; }
    // The bytes of each call, in order.
    std::vector<std::vector<BYTE>> Bytes() const;
    void Clear() { calls.clear(); }

private:
    struct Endpoint {
        CallbackRecorder* recorder;
        Target target;
        std::deque<int> answers;
    };
    static int Record(void* context, RecordedCall call);
    static int __cdecl OnBuffer(BYTE* data, int length, BOOL endOfStream, void* context);
    static int __cdecl OnTimed(LONGLONG time, BYTE* data, int length, void* context);
    static int __cdecl OnSample(LONGLONG start, LONGLONG duration, BOOL syncPoint, BYTE* data,
                                int length, void* context);
    static int __cdecl OnFlagged(BYTE* data, int length, BOOL syncPoint, BOOL endOfStream,
                                 void* context);

    Endpoint endpoints[4] = {{this, Target::Buffer, {}},
                             {this, Target::Timed, {}},
                             {this, Target::Sample, {}},
                             {this, Target::Flagged, {}}};
    std::vector<RecordedCall> calls;
};
