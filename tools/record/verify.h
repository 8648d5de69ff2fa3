#pragma once
// The recorder's verdict: compares a recording with what the options say must have been
// delivered (see expected_output.h).
#include "tools/record/expected_output.h"

#include <cstdint>
#include <string>
#include <vector>

// What the output file held before an appending run.
struct PriorContent {
    std::uint64_t size = 0;
    std::uint64_t digest = 0;
};

// The file's size and digest; none (size 0) when it does not exist. False when it exists but
// cannot be read.
bool ReadPriorContent(const std::wstring& path, PriorContent& prior);
// The size and digest of bytes the recorder itself put at the start of the output.
PriorContent PriorOf(const std::vector<BYTE>& bytes);

struct CheckResult {
    bool passed = true;
    std::string problem; // the first difference found
};

// The output file must hold `prior` followed by the expected bytes that reach the file, and
// then `trailer`, bytes the recorder wrote after them (a WAV file's pad byte).
CheckResult VerifyOutputFile(const RecordOptions& options, const PriorContent& prior,
                             const std::vector<BYTE>& trailer = {});
// The callback must have received exactly the expected calls, in order.
CheckResult VerifyCallbackCalls(const RecordOptions& options,
                                const std::vector<CallbackCall>& calls);
