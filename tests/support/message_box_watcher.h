#pragma once
// Watches for message boxes of a process (this one unless told) with a given title, reads each
// one's text, clicks its OK button and records the text, so a test can check a box that the code
// under test shows and blocks on. Needs a display (xvfb-run): allow 10 s or more for the first
// window of a new X session.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

class MessageBoxWatcher {
public:
    explicit MessageBoxWatcher(std::string title = "Error", DWORD process = GetCurrentProcessId());
    ~MessageBoxWatcher(); // stops watching
    MessageBoxWatcher(const MessageBoxWatcher&) = delete;
    MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;

    std::vector<std::string> Texts() const;          // the texts of the boxes dismissed so far
    bool WaitForCount(size_t count, DWORD ms) const; // true once `count` boxes were dismissed

private:
    struct State;
    std::shared_ptr<State> state; // shared with the watching thread, which may outlive us
};
