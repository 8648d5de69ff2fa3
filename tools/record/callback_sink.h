#pragma once
// The recorder's side of callback mode: the four callback functions, which write the data they
// receive to the output file and log every call for the check.
#include "include/vxdump.h"
#include "tools/record/expected_output.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class CallbackSink {
public:
    CallbackSink() = default;
    ~CallbackSink();
    CallbackSink(const CallbackSink&) = delete;
    CallbackSink& operator=(const CallbackSink&) = delete;

    // Creates (or empties) the output file; false with the system's error otherwise.
    bool Open(const std::wstring& path, HRESULT& error);
    // Writes what is still buffered and closes the file; false when a write failed.
    bool Close();

    // Installs the callback of `mode` with this sink as its context.
    HRESULT Install(IUnknown* dump, OutputMode mode);

    // Read once the stream has stopped: the callbacks run on the graph's threads.
    const std::vector<CallbackCall>& Calls() const { return calls; }
    std::uint64_t PayloadBytes() const { return payloadBytes; }
    int EndOfStreamCalls() const { return endOfStreamCalls; }
    HRESULT WriteFailure() const { return writeFailure; }

private:
    static int __cdecl OnBuffer(BYTE* data, int length, BOOL endOfStream, void* context);
    static int __cdecl OnTimed(LONGLONG time, BYTE* data, int length, void* context);
    static int __cdecl OnSample(LONGLONG start, LONGLONG duration, BOOL syncPoint, BYTE* data,
                                int length, void* context);
    static int __cdecl OnFlagged(BYTE* data, int length, BOOL syncPoint, BOOL endOfStream,
                                 void* context);

    // Logs the call and keeps its bytes; 1 accepts them, 0 refuses once writing has failed.
    int Take(const CallbackCall& call, const BYTE* data);
    bool Flush();

    HANDLE file = INVALID_HANDLE_VALUE;
    std::vector<BYTE> pending; // small calls (frame records) are gathered before writing
    std::vector<CallbackCall> calls;
    std::uint64_t payloadBytes = 0;
    int endOfStreamCalls = 0;
    HRESULT writeFailure = S_OK;
};
