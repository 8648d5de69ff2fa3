/*
 * Gives a dump object callbacks that log their arguments and return scripted answers. Install
 * stores a callback together with the address of its target's endpoint; when the dump calls back,
 * the static function packs its arguments into a RecordedCall, and Record reaches the recorder
 * through the endpoint. The recorder must therefore stay at its address for as long as the dump
 * may call it. The log has no lock, so calls and reads must not overlap.
 */
#include "tests/delivery/callback_recorder.h"
#include "tests/support/dump_test_access.h"

#include <utility>

void CallbackRecorder::Install(CDump& dump, const std::vector<Target>& targets) {
    for (Target target : targets) {
        // The enum values index endpoints, so both must keep the same order.
        Endpoint* endpoint = &endpoints[static_cast<int>(target)];
        switch (target) {
        case Target::Buffer:
            CDumpTestAccess::Callbacks(dump).buffer.Store(endpoint, OnBuffer);
            break;
        case Target::Timed:
            CDumpTestAccess::Callbacks(dump).timed.Store(endpoint, OnTimed);
            break;
        case Target::Sample:
            CDumpTestAccess::Callbacks(dump).sampled.Store(endpoint, OnSample);
            break;
        case Target::Flagged:
            CDumpTestAccess::Callbacks(dump).flagged.Store(endpoint, OnFlagged);
            break;
        }
    }
}

void CallbackRecorder::Answer(Target target, const std::vector<int>& answers) {
    // Replaces answers left over from before. With {1, 0} the next call gets 1, the one after it
    // 0, and later ones 1.
    endpoints[static_cast<int>(target)].answers.assign(answers.begin(), answers.end());
}

std::vector<std::vector<BYTE>> CallbackRecorder::Bytes() const {
    std::vector<std::vector<BYTE>> bytes;
    for (const RecordedCall& call : calls) {
        bytes.push_back(call.bytes);
    }
    return bytes;
}

int CallbackRecorder::Record(void* context, RecordedCall call) {
    auto* endpoint = static_cast<Endpoint*>(context);
    // Overwrites the target the callback filled in, so function and contextOwner differ when a
    // call came with another callback's context.
    call.contextOwner = endpoint->target;
    if (call.data != nullptr && call.length > 0) {
        // Copied during the call because tests read the bytes after the sample is released. A null
        // pointer or a length of zero or less leaves bytes empty.
        call.bytes.assign(call.data, call.data + call.length);
    }
    endpoint->recorder->calls.push_back(std::move(call));
    if (endpoint->answers.empty()) {
        return 1;
    }
    const int answer = endpoint->answers.front();
    endpoint->answers.pop_front();
    return answer;
}

int CallbackRecorder::OnBuffer(BYTE* data, int length, BOOL endOfStream, void* context) {
    RecordedCall call{Target::Buffer, Target::Buffer, data, {}, length};
    call.endOfStream = endOfStream;
    return Record(context, std::move(call));
}

int CallbackRecorder::OnTimed(LONGLONG time, BYTE* data, int length, void* context) {
    RecordedCall call{Target::Timed, Target::Timed, data, {}, length};
    call.time = time;
    return Record(context, std::move(call));
}

int CallbackRecorder::OnSample(LONGLONG start, LONGLONG duration, BOOL syncPoint, BYTE* data,
                               int length, void* context) {
    RecordedCall call{Target::Sample, Target::Sample, data, {}, length};
    call.start = start;
    call.duration = duration;
    call.syncPoint = syncPoint;
    return Record(context, std::move(call));
}

int CallbackRecorder::OnFlagged(BYTE* data, int length, BOOL syncPoint, BOOL endOfStream,
                                void* context) {
    RecordedCall call{Target::Flagged, Target::Flagged, data, {}, length};
    call.syncPoint = syncPoint;
    call.endOfStream = endOfStream;
    return Record(context, std::move(call));
}
