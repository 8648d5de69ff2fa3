// The message recorder and the message box watcher against real user32 windows.
#include "tests/support/message_box_watcher.h"
#include "tests/support/message_recorder.h"

#include <gtest/gtest.h>

#include <thread>

// The message below WM_USER goes first, so a recorder that kept it would show it at index 0 and
// fail the size check. The negative wParam checks that the value comes through at full width.
TEST(MessageRecorderTest, RecordsApplicationMessagesPostedFromAnotherThread) {
    MessageRecorder recorder;
    ASSERT_NE(recorder.Hwnd(), nullptr);
    std::thread poster([hwnd = recorder.Hwnd()] {
        PostMessageA(hwnd, WM_USER - 1, 1, 2);
        PostMessageA(hwnd, WM_USER + 0x11, static_cast<WPARAM>(-5), 112);
    });
    poster.join();

    ASSERT_TRUE(recorder.WaitFor(1, 5000));
    ASSERT_EQ(recorder.Messages().size(), 1u);
    EXPECT_EQ(recorder.Messages()[0].message, static_cast<UINT>(WM_USER + 0x11));
    EXPECT_EQ(recorder.Messages()[0].wParam, static_cast<WPARAM>(-5));
    EXPECT_EQ(recorder.Messages()[0].lParam, 112);
}

// Needs a display: the suite runs under xvfb-run.
TEST(MessageBoxWatcherTest, ReadsAndDismissesABoxWithItsTitle) {
    MessageBoxWatcher watcher("Error");
    EXPECT_EQ(MessageBoxA(nullptr, "Disk full.", "Error", MB_ICONINFORMATION), IDOK);
    // MessageBoxA returns only once the box is closed, so the watcher must have counted it by now
    // and the wait can be 0 ms.
    ASSERT_TRUE(watcher.WaitForCount(1, 0));
    EXPECT_EQ(watcher.Texts(), std::vector<std::string>{"Disk full."});
}
