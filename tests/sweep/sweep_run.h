#pragma once
// One run of a sweep scenario: the steps it takes with their results, and the problems found.
// A scenario runs a pass with the injected failure and then, with failures ended, the same work
// again on the same objects: a failed step is allowed in the first pass only, and a pass whose
// every step succeeded must have done its work.
#include <windows.h>
#include <unknwn.h>

#include <ostream>
#include <string>
#include <vector>

class SweepRun {
public:
    // Records a step; false when it failed, and the pass should skip to its clean-up.
    bool Step(const char* what, HRESULT result);
    // A check of the work that a pass whose steps all succeeded has done.
    void ExpectDone(bool done, const char* what);
    // Ends the injected failures: the rest is the pass that must work.
    void Recover();
    // Whether a step of the current pass failed.
    bool PassFailed() const { return passFailed; }
    // The first step that failed in either pass, or "".
    std::string FirstFailure() const { return firstFailure; }

    const std::vector<std::string>& Problems() const { return problems; }

private:
    bool recovering = false;
    bool passFailed = false;
    std::string firstFailure;
    std::vector<std::string> problems;
};

// The module under test, loaded once for the program.
HMODULE SweepModule();
HRESULT SweepClassObject(REFCLSID clsid, REFIID riid, void** object);

struct SweepScenario {
    const char* name;
    void (*run)(SweepRun& run);
};
const std::vector<SweepScenario>& SweepScenarios();
inline void PrintTo(const SweepScenario& scenario, std::ostream* out) {
    *out << scenario.name;
}
