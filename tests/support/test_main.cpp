// Shared main of every test program: each test case runs under the watchdog.
#include "memory_bound.h"
#include "watchdog.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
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
    // The base of the module it lies in and the offset, for addr2line: a crash in a DLL shows no
    // symbol otherwise. Asked of the memory, not the loader, whose lock the crash may hold.
    MEMORY_BASIC_INFORMATION region{};
    VirtualQuery(address, &region, sizeof region);
    fprintf(stderr, "\nCRASH: exception 0x%08lx at %p (module at %p + 0x%llx)\n",
            static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode), address,
            region.AllocationBase,
            static_cast<unsigned long long>(static_cast<BYTE*>(address) -
                                            static_cast<BYTE*>(region.AllocationBase)));
    fflush(stderr);
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 98);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The case that is running, for a report from a process that is ending.
std::string RunningCase() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name()
                : "no case (outside one)";
}

// The runtime's abort() (the C++ runtime's terminate, winpthreads, emutls) ends the process with
// exit code 3 and writes its message to a console, which a test run does not have: say here who
// ended. The handler runs in the aborting thread, so the runtime's calls are safe in it.
void ReportAbort(int) {
    fprintf(stderr, "\nABORT: %s called abort(): the process ends with exit code 3\n",
            RunningCase().c_str());
    fflush(stderr);
    fflush(stdout);
}

// An exception that leaves a thread, or a noexcept function, names itself before the abort.
void ReportTerminate() {
    std::string what = "no exception";
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            what = std::string("exception: ") + e.what();
        } catch (...) {
            what = "an exception of another type";
        }
    }
    fprintf(stderr, "\nTERMINATE: %s: std::terminate (%s)\n", RunningCase().c_str(), what.c_str());
    fflush(stderr);
    abort();
}

// Wine makes a process's window state (its desktop and the system's window classes, with their
// cursors) on the first call that needs it, calling back into user32 under a lock of its own for
// resources, which needs the loader's lock. A DLL that draws in its DllMain (comctl32, loaded with
// the graph runtime) holds the loader's lock and waits for that one: a helper thread's first
// window call beside the first graph of a case deadlocked the two. Made here, before any other
// thread runs.
void MakeWindowState() {
    GetDesktopWindow();
}

} // namespace

int main(int argc, char** argv) {
    MakeWindowState();
    testing::InitGoogleTest(&argc, argv);
    // A failed assertion or a crash must never wait for a debugger or a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(ReportCrash);
    signal(SIGABRT, ReportAbort);
    std::set_terminate(ReportTerminate);
    Watchdog dog(Watchdog::DefaultLimitMs());
    MemoryBound bound(MemoryBound::DefaultLimitBytes(), RunningCase);
    testing::UnitTest::GetInstance()->listeners().Append(new WatchdogListener(dog));
    return RUN_ALL_TESTS();
}
