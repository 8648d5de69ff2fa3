// Shared main of every test program: each test case runs under the watchdog.
#include "watchdog.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <cstdio>
#include <string>

namespace {

class WatchdogListener : public testing::EmptyTestEventListener {
public:
    explicit WatchdogListener(Watchdog& dog) : dog(dog) {}

    void OnTestStart(const testing::TestInfo& info) override {
        std::string name = std::string(info.test_suite_name()) + "." + info.name();
        dog.Arm(name.c_str());
    }
    void OnTestEnd(const testing::TestInfo&) override { dog.Disarm(); }

private:
    Watchdog& dog;
};

// A crash ends the process at once with a report, instead of waiting in a debugger.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
    void* const address = info->ExceptionRecord->ExceptionAddress;
    // The module and offset, for addr2line: a crash in a DLL shows no symbol otherwise.
    HMODULE module = nullptr;
    char name[MAX_PATH] = "?";
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(address), &module)) {
        GetModuleFileNameA(module, name, MAX_PATH);
    }
    fprintf(stderr, "\nCRASH: exception 0x%08lx at %p (%s + 0x%llx)\n",
            static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode), address, name,
            static_cast<unsigned long long>(static_cast<BYTE*>(address) -
                                            reinterpret_cast<BYTE*>(module)));
    fflush(stderr);
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 98);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // A failed assertion or a crash must never wait for a debugger or a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(ReportCrash);
    Watchdog dog(Watchdog::DefaultLimitMs());
    testing::UnitTest::GetInstance()->listeners().Append(new WatchdogListener(dog));
    return RUN_ALL_TESTS();
}
