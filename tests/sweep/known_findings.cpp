/*
 * Sorts the findings of one scenario against a list of tolerated ones, in both directions. A
 * finding that matches an entry is only printed, and any other fails the running test. An entry of
 * this scenario that nothing matched fails it too, so a stale entry cannot stay.
 */
#include "tests/sweep/known_findings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

struct KnownFinding {
    const char* scenario;
    const char* function;
    const char* problem; // a part of the problem's text
};

// Findings of the sweep that are not mended yet, each with why; none is open.
const std::vector<KnownFinding> known = {};

// Scenario and function must be equal, but the problem need only occur somewhere in the text, so
// keep it specific.
bool Matches(const KnownFinding& entry, const Finding& finding) {
    return finding.scenario == entry.scenario && finding.function == entry.function &&
           finding.text.find(entry.problem) != std::string::npos;
}

} // namespace

void ExpectKnownFindings(const std::string& scenario, const std::vector<Finding>& findings) {
    std::vector<bool> found(std::size(known), false);
    for (const Finding& finding : findings) {
        bool listed = false;
        for (size_t i = 0; i < std::size(known); ++i) {
            if (Matches(known[i], finding)) {
                found[i] = listed = true;
            }
        }
        if (listed) {
            printf("known finding: %s\n", finding.text.c_str());
        } else {
            ADD_FAILURE() << finding.text;
        }
    }
    for (size_t i = 0; i < std::size(known); ++i) {
        if (scenario == known[i].scenario && !found[i]) {
            ADD_FAILURE() << "no longer found, remove it from the list: " << known[i].function
                          << ": " << known[i].problem;
        }
    }
}
