// Shared main of every test program: each test case runs under the watchdog.
#include "watchdog.h"

#include <gtest/gtest.h>
#include <objbase.h>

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

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // A failed assertion or a crash must never wait for a debugger or a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    Watchdog dog(Watchdog::DefaultLimitMs());
    testing::UnitTest::GetInstance()->listeners().Append(new WatchdogListener(dog));
    return RUN_ALL_TESTS();
}
