#pragma once
// Files of this build are named to the test programs in Linux form (compile-time definitions and
// environment variables); Wine shows the Linux file system on drive Z:.
#include <windows.h>

#include <string>

inline std::wstring BuildPath(const char* linuxPath) {
    std::string path = linuxPath;
    return L"Z:" + std::wstring(path.begin(), path.end());
}

// The Windows form of a build file, with the slashes turned around.
inline std::wstring BuildFile(const char* linuxPath) {
    wchar_t path[MAX_PATH] = {};
    GetFullPathNameW(BuildPath(linuxPath).c_str(), MAX_PATH, path, nullptr);
    return path;
}
