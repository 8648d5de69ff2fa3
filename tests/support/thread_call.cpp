/*
 * Starts the work on a new thread at construction and publishes its outcome through atomics, which
 * other threads read without a lock; the thread handle serves for the waits.
 */
#include "tests/support/thread_call.h"

#include <gtest/gtest.h>
#include <objbase.h>

ThreadCall::ThreadCall(std::function<HRESULT()> work) : call(std::move(work)) {
    thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    EXPECT_NE(thread, nullptr) << "no thread for the call";
}

ThreadCall::~ThreadCall() {
    if (thread) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

bool ThreadCall::Wait(DWORD ms) const {
    return thread && WaitForSingleObject(thread, ms) == WAIT_OBJECT_0;
}

bool ThreadCall::WaitUntil(ULONGLONG deadline) const {
    return Wait(MsUntil(deadline));
}

DWORD WINAPI ThreadCall::Run(void* self) {
    auto* owner = static_cast<ThreadCall*>(self);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    owner->started.store(GetTickCount64());
    owner->result.store(owner->call());
    // Stored after the result, so whoever sees a time here also finds the result in place.
    owner->returned.store(GetTickCount64());
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    return 0;
}

DWORD MsUntil(ULONGLONG deadline) {
    const ULONGLONG now = GetTickCount64();
    // Compared first because the unsigned difference would wrap for a past deadline.
    return now < deadline ? DWORD(deadline - now) : 0;
}
