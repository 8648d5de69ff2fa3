/*
 * Turns messages posted to a hidden window into a list of notices. The window carries a pointer to
 * its object, which the window procedure fetches to append to the list; nothing arrives unless the
 * owning thread calls Pump.
 */
#include "tools/record/notice_window.h"

#include "tools/record/text.h"

namespace {

constexpr wchar_t className[] = L"VXDumpRecorderNotices";

} // namespace

NoticeWindow::NoticeWindow() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = className;
    RegisterClassW(&windowClass);
    // The object goes along as the creation parameter, which WindowProc stores at WM_NCCREATE. A
    // failed class registration shows up here too, as a null window.
    hwnd = CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           windowClass.hInstance, this);
}

NoticeWindow::~NoticeWindow() {
    if (hwnd) {
        DestroyWindow(hwnd);
    }
}

// The wait ends at the first message or after the given time; the loop then empties the queue
// without blocking. With 0 it takes just what is already waiting.
void NoticeWindow::Pump(DWORD ms) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

LRESULT CALLBACK NoticeWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, LONG_PTR(create->lpCreateParams));
    }
    // Messages that come before WM_NCCREATE find no object yet and get the default handling.
    auto self = reinterpret_cast<NoticeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) {
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    switch (message) {
    case sizeLimitMessage:
        self->notices.push_back({"size limit reached", message, wParam, lParam});
        return 0;
    case failureMessage:
        self->notices.push_back({"write failure", message, wParam, lParam});
        return 0;
    case writeErrorMessage:
        // lParam is a Win32 error code: 112, a full disk, becomes the HRESULT 0x80070070 before it
        // is put into words.
        self->notices.push_back({"write error " + ResultText(HRESULT_FROM_WIN32(DWORD(lParam))) +
                                     ", window id " + std::to_string(LONG_PTR(wParam)),
                                 message, wParam, lParam});
        return 0;
    case graphEventMessage:
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}
