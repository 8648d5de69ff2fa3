#pragma once
// A scratch folder of its own for the running test, and whole-file helpers for checking output.
// The folder is $VXDUMP_SCRATCH/<suite>.<test> (the system's temporary folder when the variable is
// unset), emptied when the ScratchFolder is made; its path is given in Windows form ("Z:\...").
#include <windows.h>

#include <string>
#include <vector>

class ScratchFolder {
public:
    ScratchFolder(); // fails the running test when the folder cannot be made
    const std::wstring& Path() const { return path; }
    std::wstring File(const std::wstring& name) const { return path + L"\\" + name; }

private:
    std::wstring path;
};

// The file's whole content; empty when it cannot be read.
std::vector<BYTE> ReadFileBytes(const std::wstring& path);
// Creates or replaces the file with `bytes`; false on any failure.
bool WriteFileBytes(const std::wstring& path, const std::vector<BYTE>& bytes);
bool FileExists(const std::wstring& path);
