#pragma once
// Watches for the property sheet that the runtime's OleCreatePropertyFrame shows, from a thread
// of its own, while the test's thread sits in the frame's modal loop: once the sheet with the
// caption and the page dialog holding a given control are up, it hands both to the test's
// inspection (on the watcher's thread), then clicks OK until the sheet is gone. Needs a display
// (xvfb-run); the first window of a new X session takes a few seconds.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

class PropertySheetWatcher {
public:
    using Inspection = std::function<void(HWND sheet, HWND pageDialog)>;

    // Wine titles the sheet "Properties for <caption>", Windows "<caption> Properties": any
    // visible dialog of this process whose title holds the caption is taken.
    PropertySheetWatcher(std::wstring caption, int pageControlId, Inspection inspect);
    ~PropertySheetWatcher(); // waits for the watching thread, within its time limit
    PropertySheetWatcher(const PropertySheetWatcher&) = delete;
    PropertySheetWatcher& operator=(const PropertySheetWatcher&) = delete;

    // True once the watcher has closed the sheet or given up (after 20 s without a page).
    bool Wait(DWORD ms) const;
    bool SheetFound() const;
    bool PageFound() const;

private:
    struct State;
    std::shared_ptr<State> state; // shared with the watching thread
    HANDLE thread = nullptr;
};

// The text of the sheet's first tab, empty when there is none.
std::wstring SheetTabText(HWND sheet);
// Clicks a button of a window on another thread and waits up to 5 s for the click to be handled;
// false when it was not.
bool ClickButton(HWND button);
