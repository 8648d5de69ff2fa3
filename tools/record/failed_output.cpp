/*
 * Checks what a failed run left at the output path, deletes it only if the run created it and it
 * holds no bytes, and puts the outcome into words.
 */
#include "tools/record/failed_output.h"

#include "tools/record/text.h"

#include <windows.h>

#include <cstdint>

std::string SettleFailedOutput(const std::wstring& path, const std::wstring& shown,
                               bool existedBefore) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // A path that cannot be queried and a directory both yield the empty string, so nothing is
    // deleted or printed.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return {};
    }
    std::uint64_t size = std::uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    std::string name = Utf8(shown);
    if (!existedBefore && size == 0) {
        if (DeleteFileW(path.c_str())) {
            return "removed the empty output " + name + " that this run had created";
        }
        return "left the empty output " + name + ": it cannot be removed, " +
               ResultText(HRESULT_FROM_WIN32(GetLastError()));
    }
    return std::string("left the output ") + name + " as it is, " + ByteSize(size) +
           (existedBefore ? "" : " written by this failed run");
}
