/*
 * Builds a folder path from an environment variable or the temporary folder and the running test's
 * name, and clears that folder whenever a ScratchFolder is constructed. Two objects in one test
 * therefore share one path, and the later one deletes what was there. The file functions work on
 * whole files through Win32 calls and report trouble in their return values, not as test failures.
 */
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

// UTF-16 never takes more units than UTF-8 takes bytes, so the first size is enough and is then
// cut to the real length: a character of two bytes may become one unit.
std::wstring Widen(const std::string& text) {
    std::wstring wide(text.size(), L'\0');
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                     wide.data(), static_cast<int>(wide.size()));
    wide.resize(std::max(length, 0));
    return wide;
}

// The scratch root in Windows form: a Linux path becomes one on Wine's Z: drive.
std::wstring ScratchRoot() {
    wchar_t value[MAX_PATH] = {};
    DWORD length = GetEnvironmentVariableW(L"VXDUMP_SCRATCH", value, MAX_PATH);
    // A length of MAX_PATH or more means the value did not fit; that and an unset variable both
    // fall back to the temporary folder.
    if (length == 0 || length >= MAX_PATH) {
        GetTempPathW(MAX_PATH, value);
        std::wstring temp = value;
        return temp.substr(0, temp.find_last_not_of(L'\\') + 1);
    }
    std::wstring root = value;
    std::replace(root.begin(), root.end(), L'/', L'\\');
    // /tmp/x is \tmp\x by now and becomes Z:\tmp\x, while C:\x stays as it is.
    return root.front() == L'\\' ? L"Z:" + root : root;
}

// The running test's name as one folder name: parameterised names carry slashes.
std::wstring TestFolderName() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
    std::replace(name.begin(), name.end(), '/', '_');
    return Widen(name);
}

} // namespace

ScratchFolder::ScratchFolder() : path(ScratchRoot() + L"\\" + TestFolderName()) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    std::filesystem::create_directories(path, error);
    if (error || !std::filesystem::is_directory(path)) {
        ADD_FAILURE() << "cannot make the scratch folder: " << error.message();
    }
}

std::vector<BYTE> ReadFileBytes(const std::wstring& path) {
    // Shared for writing too, so a file the code under test still holds open can be read.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    LARGE_INTEGER size{};
    std::vector<BYTE> bytes;
    if (GetFileSizeEx(file, &size)) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
    }
    size_t done = 0;
    while (done < bytes.size()) {
        // At most 16 MiB a call keeps the count within a DWORD: 40 MiB is read as 16, 16 and 8.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 24));
        DWORD read = 0;
        if (!ReadFile(file, bytes.data() + done, chunk, &read, nullptr) || read == 0) {
            break;
        }
        done += read;
    }
    CloseHandle(file);
    bytes.resize(done);
    return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::vector<BYTE>& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 24));
        DWORD written = 0;
        ok = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) && written == chunk;
        done += written;
    }
    // CloseHandle stands first so that the handle is closed even when a write failed.
    return CloseHandle(file) && ok;
}

bool FileExists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
