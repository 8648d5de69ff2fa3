#pragma once
// An output that takes no data for the filter: an unread pipe named as its file, with its failure
// notices going to a recorder on the test's thread. The filter's give-up on such an output is
// bounded: 10 s after its last completed write, or after the pending write began when none
// completed, the pending I/O is cancelled and what is not written counts as failed.
#include "include/vxdump.h"
#include "tests/support/message_recorder.h"
#include "tests/support/thread_call.h"
#include "tests/support/unread_pipe.h"

#include <windows.h>

#include <optional>

constexpr UINT kWriteFailed = WM_USER + 17; // to the error window, lParam the Win32 error
constexpr UINT kFailureNotice = WM_APP + 1; // the failure window's message in these tests
constexpr DWORD kStallBoundMs = 10000;
// The bound with the margin of a busy machine: a wait on the stalled output ends within this.
constexpr DWORD kGiveUpMs = 25000;

struct StalledOutput {
    // Names the pipe as the filter's file and the recorder as its error and failure windows.
    void AttachTo(IUnknown* filter);
    // Pumps until a write failed with ERROR_OPERATION_ABORTED is told, at most `ms`; that
    // notice, or none.
    std::optional<RecordedMessage> WaitForAbortedWrite(DWORD ms);
    // Pumps until the failure window's message arrives, at most `ms`; true if it did.
    bool WaitForFailureNotice(DWORD ms);
    // Counts what the recorder has so far.
    size_t FailedWrites() const;            // every error-window notice
    size_t FailedWrites(DWORD error) const; // those with this error
    size_t FailureNotices() const;
    // Waits for a call that the stalled output may hold until `deadline`; past it, reads the pipe
    // so that the call can end and the test go on, waits for the call again, and returns false.
    bool AwaitOrDrain(const ThreadCall& call, ULONGLONG deadline);
    // Reads the pipe and closes the filter's file, so that the pipe can go without the filter's
    // handle still open on it; the close answers `closed`: by default the cancelled write that
    // left the file short, S_OK where the file was closed already.
    void DrainAndClose(IUnknown* filter,
                       HRESULT closed = HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED));

private:
    template <typename Wanted>
    std::optional<RecordedMessage> WaitForNotice(Wanted wanted, DWORD ms);

public:
    UnreadPipe pipe;
    MessageRecorder recorder;
};
