/*
 * Names sizes for the tables and finishes a file-writing row by comparing its output with the
 * stream.
 */
#include "tools/bench/bench_row.h"

std::string SizeText(long bytes) {
    return bytes >= 1048576 && bytes % 1048576 == 0 ? std::to_string(bytes / 1048576) + " MiB"
                                                    : std::to_string(bytes / 1024) + " KiB";
}

void CheckOutput(RowResult& result, const StreamPattern& pattern, const std::wstring& path,
                 LONGLONG bytes) {
    std::string why;
    // An earlier failure skips the comparison and keeps its own text.
    if (result.failure.empty() && !pattern.FileMatches(path, bytes, why)) {
        result.failure = "file check: " + why;
    }
    DeleteFileW(path.c_str());
}
