#pragma once
// What a failed run does with its output: a file the run created and left empty goes again; any
// other output stays, and the recorder says so, so that nobody takes it for a recording.
#include <string>

// Returns the sentence to print, or an empty string when there is no output file.
std::string SettleFailedOutput(const std::wstring& path, const std::wstring& shown,
                               bool existedBefore);
