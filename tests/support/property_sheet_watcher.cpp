/*
 * Waits on a second thread for a property sheet of this process, hands the sheet and one page to
 * the test's inspection, then presses OK until the sheet is gone. The constructor fills State
 * before it starts the thread, which holds a reference of its own, so State survives even if the
 * destructor's wait runs out. The two found flags are set once the search has ended, so they mean
 * something only after that.
 */
#include "tests/support/property_sheet_watcher.h"

#include <commctrl.h>

#include <atomic>

namespace {

const DWORD pollMs = 50;
const DWORD closeRetryMs = 250;
const DWORD watchLimitMs = 20000;
const DWORD clickLimitMs = 5000;

std::wstring ClassName(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

struct SheetSearch {
    const std::wstring* caption;
    HWND found = nullptr;
};

BOOL CALLBACK MatchSheet(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<SheetSearch*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    // The caption need only occur within the title: "Dump" also matches "Dump Properties".
    if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
        ClassName(window) == L"#32770" &&
        std::wstring(title).find(*search->caption) != std::wstring::npos) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

struct ControlSearch {
    int id;
    HWND dialog = nullptr;
};

// Finds the page through a button on it: the parent of the first Button with the id is taken as
// the page's dialog. EnumChildWindows descends through all levels, so it reaches controls inside
// the page.
BOOL CALLBACK MatchControl(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<ControlSearch*>(param);
    if (GetDlgCtrlID(window) == search->id && ClassName(window) == L"Button") {
        search->dialog = GetParent(window);
        return FALSE;
    }
    return TRUE;
}

} // namespace

struct PropertySheetWatcher::State {
    std::wstring caption;
    int pageControlId;
    Inspection inspect;
    std::atomic<bool> sheetFound{false};
    std::atomic<bool> pageFound{false};

    void Watch() {
        SheetSearch sheet{&caption};
        ControlSearch page{pageControlId};
        DWORD waited = 0;
        // A sheet once found is kept while the search for its page goes on, for at most 400 rounds
        // of 50 ms in all.
        for (; !page.dialog && waited < watchLimitMs; waited += pollMs) {
            Sleep(pollMs);
            if (!sheet.found) {
                EnumWindows(MatchSheet, reinterpret_cast<LPARAM>(&sheet));
            }
            if (sheet.found) {
                EnumChildWindows(sheet.found, MatchControl, reinterpret_cast<LPARAM>(&page));
            }
        }
        sheetFound = sheet.found != nullptr;
        pageFound = page.dialog != nullptr;
        // The inspection runs on this thread, not on the one showing the sheet. Without a page it
        // is skipped, but a sheet that was found is still closed.
        if (page.dialog) {
            inspect(sheet.found, page.dialog);
        }
        // A click that arrives while the sheet is still setting itself up can be lost.
        for (DWORD closing = 0; sheet.found && IsWindow(sheet.found) && closing < watchLimitMs;
             closing += closeRetryMs) {
            // Posting does not block this thread if the sheet is slow to answer; the click is
            // repeated for at most 80 rounds of 250 ms.
            PostMessageW(GetDlgItem(sheet.found, IDOK), BM_CLICK, 0, 0);
            Sleep(closeRetryMs);
        }
    }

    // The watching thread; it owns the reference to the state that it is handed.
    static DWORD WINAPI WatchRoutine(void* param) {
        std::unique_ptr<std::shared_ptr<State>> owned(static_cast<std::shared_ptr<State>*>(param));
        (*owned)->Watch();
        return 0;
    }
};

PropertySheetWatcher::PropertySheetWatcher(std::wstring caption, int pageControlId,
                                           Inspection inspect)
    : state(std::make_shared<State>()) {
    state->caption = std::move(caption);
    state->pageControlId = pageControlId;
    state->inspect = std::move(inspect);
    // CreateThread passes a single raw pointer, so the reference travels as a heap copy of the
    // shared pointer. A started thread deletes it; otherwise it is deleted here.
    auto* shared = new std::shared_ptr<State>(state);
    thread = CreateThread(nullptr, 0, State::WatchRoutine, shared, 0, nullptr);
    if (!thread) {
        delete shared;
    }
}

PropertySheetWatcher::~PropertySheetWatcher() {
    if (thread) {
        // Up to 45 seconds: 20 for the search, 20 for the closing and 5 for one ClickButton that
        // times out.
        Wait(2 * watchLimitMs + clickLimitMs);
        CloseHandle(thread);
    }
}

bool PropertySheetWatcher::Wait(DWORD ms) const {
    return thread && WaitForSingleObject(thread, ms) == WAIT_OBJECT_0;
}

bool PropertySheetWatcher::SheetFound() const {
    return state->sheetFound;
}

bool PropertySheetWatcher::PageFound() const {
    return state->pageFound;
}

std::wstring SheetTabText(HWND sheet) {
    HWND tabs = FindWindowExW(sheet, nullptr, WC_TABCONTROLW, nullptr);
    wchar_t text[128] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 128;
    // Asks for the first tab, index 0. The message carries a bare pointer, so the sheet must
    // belong to this process.
    if (!tabs || !SendMessageW(tabs, TCM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) {
        return {};
    }
    return text;
}

// True means that the click was handled within 5 seconds, not that it had any effect; the time
// limit keeps a handler that blocks from holding the caller.
bool ClickButton(HWND button) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_NORMAL, clickLimitMs, &result) != 0;
}
