#include "tests/sweep/known_findings.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

struct KnownFinding {
    const char* scenario;
    const char* function;
    const char* problem; // a part of the problem's text
};

// In the output, being rewritten: the filter's open event (COutput::openDone) is made once, in
// its constructor, and a filter made without it is made all the same; every Pause of it then
// answers E_OUTOFMEMORY and AppendData ERROR_FILE_NOT_FOUND, for the filter's whole life.
const KnownFinding known[] = {
    {"FileRun", "CreateEventW", "after the failure, Pause fails: 0x8007000e"},
    {"FileRun", "CreateEventW", "after the failure, AppendData fails: 0x80070002"},
};

bool Matches(const KnownFinding& entry, const Finding& finding) {
    return finding.scenario == entry.scenario && finding.function == entry.function &&
           finding.text.find(entry.problem) != std::string::npos;
}

} // namespace

void ExpectKnownFindings(const std::string& scenario, const std::vector<Finding>& findings,
                         bool wholeSweep) {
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
    for (size_t i = 0; i < std::size(known) && wholeSweep; ++i) {
        if (scenario == known[i].scenario && !found[i]) {
            ADD_FAILURE() << "no longer found, remove it from the list: " << known[i].function
                          << ": " << known[i].problem;
        }
    }
}
