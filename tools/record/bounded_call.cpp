/*
 * Runs a call on a thread of its own and polls for its return, an interruption or the deadline.
 * Both threads own the PendingCall through shared_ptr, so an abandoned call can still store its
 * result and set its event after CallBounded has left.
 */
#include "tools/record/bounded_call.h"

#include "tools/record/interruption.h"

#include <objbase.h>

#include <atomic>
#include <memory>

namespace {

constexpr DWORD pollMs = 50;

// What the call's thread and the waiting thread share; the thread keeps it alive when it is
// abandoned.
struct PendingCall {
    std::function<HRESULT()> call;
    std::atomic<HRESULT> result{E_PENDING};
    HANDLE returned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~PendingCall() { CloseHandle(returned); }
};

DWORD WINAPI RunCall(void* parameter) {
    // Takes its own share first, then frees the heap copy that carried it across.
    std::shared_ptr<PendingCall> pending(*static_cast<std::shared_ptr<PendingCall>*>(parameter));
    delete static_cast<std::shared_ptr<PendingCall>*>(parameter);
    HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    pending->result = pending->call();
    // Only a successful CoInitializeEx, S_FALSE included, needs a matching CoUninitialize.
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    // Set after the result is stored, so the waiting thread reads the final value.
    SetEvent(pending->returned);
    return 0;
}

} // namespace

CallOutcome CallBounded(std::function<HRESULT()> call, unsigned handledInterrupts, DWORD limitMs) {
    CallOutcome outcome;
    if (Interruption::Count() > handledInterrupts) {
        outcome.end = CallOutcome::End::Interrupted;
        return outcome;
    }
    auto pending = std::make_shared<PendingCall>();
    pending->call = std::move(call);
    auto* handed = new std::shared_ptr<PendingCall>(pending);
    HANDLE thread = CreateThread(nullptr, 0, RunCall, handed, 0, nullptr);
    if (!thread) {
        // No thread will free the carrier.
        delete handed;
        outcome.result = HRESULT_FROM_WIN32(GetLastError());
        return outcome;
    }
    // Closing the handle does not end the thread.
    CloseHandle(thread);
    ULONGLONG deadline = GetTickCount64() + limitMs;
    while (WaitForSingleObject(pending->returned, pollMs) == WAIT_TIMEOUT) {
        if (Interruption::Count() > handledInterrupts) {
            outcome.end = CallOutcome::End::Interrupted;
            return outcome;
        }
        if (GetTickCount64() >= deadline) {
            outcome.end = CallOutcome::End::TimedOut;
            return outcome;
        }
    }
    outcome.result = pending->result;
    return outcome;
}
