/*
 * Keeps the verdict of one scenario run. In the first pass a failed step is no problem in itself,
 * but it mutes the ExpectDone checks after it. Recover ends the injection and clears that mark,
 * and from then on a failed step is recorded as a problem too.
 */
#include "tests/sweep/sweep_run.h"
#include "tests/sweep/fault_injection.h"

#include <cstdio>

namespace {

std::string Hex(HRESULT result) {
    char text[16];
    snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(result));
    return text;
}

} // namespace

bool SweepRun::Step(const char* what, HRESULT result) {
    if (SUCCEEDED(result)) {
        return true;
    }
    passFailed = true;
    if (firstFailure.empty()) {
        firstFailure = std::string(what) + ": " + Hex(result);
    }
    if (recovering) {
        problems.push_back(std::string("after the failure, ") + what + " fails: " + Hex(result));
    }
    return false;
}

void SweepRun::ExpectDone(bool done, const char* what) {
    if (!done && !passFailed) {
        problems.push_back(std::string(recovering ? "after the failure, " : "success, but ") +
                           "not done: " + what);
    }
}

void SweepRun::Recover() {
    FaultInjection::EndFailure();
    recovering = true;
    passFailed = false;
}
