/*
 * Ties a filter to a pipe that nobody reads and watches how it gives up on it. AttachTo comes
 * first, since the waits and counts see only what the filter posts to the recorder's window. The
 * waits search the recorder's messages, and the draining calls start reading the pipe so that a
 * held call can end.
 */
#include "tests/filter/stalled_output.h"

#include <dshow.h>
#include <gtest/gtest.h>
#include <wrl/client.h>

#include <algorithm>

using Microsoft::WRL::ComPtr;

namespace {

constexpr LONG kErrorId = 7;

} // namespace

// A failed ASSERT_EQ leaves only this function, so the caller goes on with the filter partly
// attached or not at all.
void StalledOutput::AttachTo(IUnknown* filter) {
    ComPtr<IVXDumpDispatch> dispatch;
    ComPtr<IVXDumpDispatch3> dispatch3;
    ComPtr<IFileSinkFilter> sink;
    ASSERT_EQ(filter->QueryInterface(IID_PPV_ARGS(&dispatch)), S_OK);
    ASSERT_EQ(filter->QueryInterface(IID_PPV_ARGS(&dispatch3)), S_OK);
    ASSERT_EQ(filter->QueryInterface(IID_PPV_ARGS(&sink)), S_OK);
    EXPECT_EQ(dispatch->SetErrorWindow(recorder.Hwnd(), kErrorId), S_OK);
    EXPECT_EQ(dispatch3->SetFailureWindow(recorder.Hwnd(), kFailureNotice), S_OK);
    EXPECT_EQ(sink->SetFileName(pipe.Name().c_str(), nullptr), S_OK);
}

// Searches from the first recorded message and removes none, so a notice that came before the call
// counts, and a second call finds the same one again. With a failed write at index 0 and the
// failure notice at 1, WaitForFailureNotice passes over 0 and returns at 1.
template <typename Wanted>
std::optional<RecordedMessage> StalledOutput::WaitForNotice(Wanted wanted, DWORD ms) {
    // One deadline covers the whole search, so unwanted messages do not lengthen it.
    const ULONGLONG deadline = GetTickCount64() + ms;
    for (size_t seen = 0;; ++seen) {
        if (!recorder.WaitFor(seen + 1, MsUntil(deadline))) {
            return std::nullopt;
        }
        if (wanted(recorder.Messages()[seen])) {
            return recorder.Messages()[seen];
        }
    }
}

std::optional<RecordedMessage> StalledOutput::WaitForAbortedWrite(DWORD ms) {
    return WaitForNotice(
        [](const RecordedMessage& m) {
            return m.message == kWriteFailed && m.lParam == ERROR_OPERATION_ABORTED;
        },
        ms);
}

bool StalledOutput::WaitForFailureNotice(DWORD ms) {
    return WaitForNotice([](const RecordedMessage& m) { return m.message == kFailureNotice; }, ms)
        .has_value();
}

size_t StalledOutput::FailedWrites() const {
    const auto& messages = recorder.Messages();
    return size_t(std::count_if(messages.begin(), messages.end(), [](const RecordedMessage& m) {
        return m.message == kWriteFailed;
    }));
}

size_t StalledOutput::FailedWrites(DWORD error) const {
    const auto& messages = recorder.Messages();
    return size_t(
        std::count_if(messages.begin(), messages.end(), [error](const RecordedMessage& m) {
            return m.message == kWriteFailed && m.lParam == LPARAM(error);
        }));
}

bool StalledOutput::AwaitOrDrain(const ThreadCall& call, ULONGLONG deadline) {
    if (call.WaitUntil(deadline)) {
        return true;
    }
    pipe.Drain();
    // The deadline has passed by now, so this wait gets a fresh bound of its own.
    EXPECT_TRUE(call.Wait(kGiveUpMs)) << "the call ends once the pipe is read";
    return false;
}

void StalledOutput::DrainAndClose(IUnknown* filter, HRESULT closed) {
    // Reading starts before CloseFile, so that a full pipe does not hold up the close.
    pipe.Drain();
    ComPtr<IVXDumpDispatch> dispatch;
    ASSERT_EQ(filter->QueryInterface(IID_PPV_ARGS(&dispatch)), S_OK);
    EXPECT_EQ(dispatch->CloseFile(), closed);
    EXPECT_TRUE(pipe.WaitForWriterClosed(10'000)) << "the filter's handle on the pipe is closed";
}
