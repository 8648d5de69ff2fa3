#pragma once
// What the sweep finds that is known and not yet mended, named by scenario, function and the
// problem, so that each stays visible in every run until its fix removes it from the list.
#include <string>
#include <vector>

struct Finding {
    std::string scenario;
    std::string function;
    std::string text; // the injection and the problem
};

// Fails the running test for every finding the list does not hold, and for every entry of the
// scenario that was not found again.
void ExpectKnownFindings(const std::string& scenario, const std::vector<Finding>& findings);
