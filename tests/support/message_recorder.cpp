/*
 * Creates a message-only window and keeps each application message its procedure receives. Pump
 * and WaitFor both run PumpUntil, whose dispatching calls WindowProc, which appends to the list
 * whose size PumpUntil checks. The window holds the recorder's address in its user data, so the
 * recorder must not move while the window exists.
 */
#include "tests/support/message_recorder.h"

namespace {

const wchar_t className[] = L"VXDumpTestMessageRecorder";

ATOM RegisterRecorderClass(WNDPROC proc) {
    // The initialiser runs once per process; later recorders reuse its atom, or its 0 if
    // registration failed.
    static const ATOM atom = [proc] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = proc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = className;
        return RegisterClassW(&windowClass);
    }();
    return atom;
}

} // namespace

MessageRecorder::MessageRecorder() {
    if (RegisterRecorderClass(WindowProc)) {
        hwnd = CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), this);
    }
}

MessageRecorder::~MessageRecorder() {
    if (hwnd) {
        DestroyWindow(hwnd);
    }
}

void MessageRecorder::Pump(DWORD ms) {
    // No list reaches SIZE_MAX entries, so only the deadline ends this.
    PumpUntil(GetTickCount64() + ms, SIZE_MAX);
}

bool MessageRecorder::WaitFor(size_t count, DWORD ms) {
    return PumpUntil(GetTickCount64() + ms, count);
}

bool MessageRecorder::PumpUntil(ULONGLONG deadline, size_t count) {
    for (;;) {
        MSG msg;
        // The count is tested before a message is taken, so messages beyond it stay queued for the
        // next call.
        while (messages.size() < count && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (messages.size() >= count) {
            return true;
        }
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            return false;
        }
        // The queue has just been drained, so this sleeps until new input or the deadline; now is
        // below deadline, so the difference cannot wrap.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now),
                                  QS_ALLINPUT);
    }
}

LRESULT CALLBACK MessageRecorder::WindowProc(HWND hwnd, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    // Until WM_NCCREATE has stored the pointer, self is null and messages take the default path.
    auto* self = reinterpret_cast<MessageRecorder*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && message >= WM_USER) {
        self->messages.push_back({message, wParam, lParam, GetTickCount64()});
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}
