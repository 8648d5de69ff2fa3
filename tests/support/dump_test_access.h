#pragma once
// The dump object's and the output's private state, for tests that set up cases no host call
// makes (a failed write without a failing file, a run state without a graph) and look at what
// no interface tells.
#include "dump/dump.h"

struct COutputTestAccess {
    static std::atomic<HANDLE>& File(COutput& output) { return output.file; }
    static std::atomic<bool>& WriteFailed(COutput& output) { return output.writeFailed; }
    static CDumpRing& Ring(COutput& output) { return output.ring; }
    static HRESULT WriteFileData(COutput& output, const BYTE* bytes, int n) {
        return output.WriteFileData(bytes, n);
    }
};

struct CDumpTestAccess {
    static auto& Stream(CDump& dump) { return dump.stream; }
    static auto& Callbacks(CDump& dump) { return dump.callbacks; }
    static COutputSettings& Settings(CDump& dump) { return dump.outputSettings; }
    static std::atomic<LONG>& MpegEndCodes(CDump& dump) { return dump.mpegEndCodes; }
    static std::atomic<LONG>& FramedOutput(CDump& dump) { return dump.framedOutput; }
    static CFileName& FileName(CDump& dump) { return dump.fileName; }
    static CPosPassThru* PassThru(CDump& dump) { return dump.positionPassThru; }
    static std::atomic<HANDLE>& File(CDump& dump) { return COutputTestAccess::File(dump.output); }
    static std::atomic<bool>& WriteFailed(CDump& dump) {
        return COutputTestAccess::WriteFailed(dump.output);
    }
    static CDumpRing& Ring(CDump& dump) { return COutputTestAccess::Ring(dump.output); }
    static HRESULT WriteFileData(CDump& dump, const BYTE* bytes, int n) {
        return COutputTestAccess::WriteFileData(dump.output, bytes, n);
    }
};

// A run started as a Pause from the stopped run state starts it, whatever the run state.
// StartWriter first; OpenFileOnly: the file opened as that Pause opens it, with no writer left
// running: S_OK or the open's error.
inline HRESULT StartWriter(CDump& dump) {
    return dump.CallbackMode() ? S_OK : dump.Output().StartRun(CDumpTestAccess::FileName(dump));
}

// The run ended as a Stop ends it: the writer has written what was queued.
inline void StopWriter(CDump& dump) {
    dump.Output().WaitFor(dump.Output().EndRun());
}

inline HRESULT OpenFileOnly(CDump& dump) {
    const HRESULT opened = StartWriter(dump);
    StopWriter(dump);
    return opened;
}
