/*
 * Polls the top-level windows on a detached thread, reads the text of each matching box, clicks OK
 * and adds the text to a list that tests read or wait on. The list and the two flags live in a
 * State owned jointly by watcher and thread, under one mutex and one condition variable. The
 * destructor raises stopping and waits a limited time for finished, so the thread must touch
 * nothing of the watcher itself.
 */
#include "tests/support/message_box_watcher.h"

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

const DWORD pollMs = 20;
const DWORD closeWaitMs = 5000; // for a dismissed box to go away before looking again
const DWORD stopWaitMs = 10000;
const int staticTextId = 0xFFFF; // the text control of a message box

struct Search {
    const std::string* title;
    DWORD process;
    HWND found = nullptr;
};

BOOL CALLBACK MatchBox(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    char className[16] = {};
    char title[256] = {};
    // The process is compared first, so windows of other processes are not asked for class or
    // title. #32770 is the class of system dialogs in general, which leaves the title to single
    // out the box.
    if (process == search->process && IsWindowVisible(hwnd) &&
        GetClassNameA(hwnd, className, sizeof className) && strcmp(className, "#32770") == 0 &&
        GetWindowTextA(hwnd, title, sizeof title) == static_cast<int>(search->title->size()) &&
        *search->title == title) {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

HWND FindBox(const std::string& title, DWORD process) {
    Search search{&title, process};
    EnumWindows(MatchBox, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

} // namespace

struct MessageBoxWatcher::State {
    std::string title;
    DWORD process = 0;
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::vector<std::string> texts;
    bool stopping = false;
    bool finished = false;

    // Serves as both polling interval and stop test: it wakes at once when stopping is set, and
    // true means stop.
    bool WaitStopping(DWORD ms) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stopping; });
    }

    void Watch() {
        while (!WaitStopping(pollMs)) {
            HWND box = FindBox(title, process);
            if (!box) {
                continue;
            }
            char text[4096] = {};
            // The text must be read before the click, which makes the box go away.
            GetDlgItemTextA(box, staticTextId, text, sizeof text);
            SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
            {
                std::lock_guard guard(lock);
                texts.push_back(text);
            }
            changed.notify_all();
            // A box still closing would be found by the next search and recorded twice. The wait
            // gives up after 250 rounds of 20 ms.
            for (DWORD waited = 0; IsWindow(box) && IsWindowVisible(box) && waited < closeWaitMs;
                 waited += pollMs) {
                Sleep(pollMs);
            }
        }
        std::lock_guard guard(lock);
        finished = true;
        changed.notify_all();
    }
};

MessageBoxWatcher::MessageBoxWatcher(std::string title, DWORD process)
    : state(std::make_shared<State>()) {
    state->title = std::move(title);
    state->process = process;
    // The lambda's copy of the pointer keeps State alive as long as the thread runs.
    std::thread([watched = state] { watched->Watch(); }).detach();
}

MessageBoxWatcher::~MessageBoxWatcher() {
    std::unique_lock guard(state->lock);
    state->stopping = true;
    state->changed.notify_all();
    // Waiting releases the lock, which the thread needs to see stopping and to set finished.
    state->changed.wait_for(guard, std::chrono::milliseconds(stopWaitMs),
                            [this] { return state->finished; });
}

std::vector<std::string> MessageBoxWatcher::Texts() const {
    std::lock_guard guard(state->lock);
    return state->texts;
}

// Boxes dismissed before the call count too, so a count already reached returns at once.
bool MessageBoxWatcher::WaitForCount(size_t count, DWORD ms) const {
    std::unique_lock guard(state->lock);
    return state->changed.wait_for(guard, std::chrono::milliseconds(ms),
                                   [&] { return state->texts.size() >= count; });
}
