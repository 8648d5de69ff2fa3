/*
 * Runs regsvr32 as a child process and reads back what the registry holds under HKEY_CLASSES_ROOT.
 * GuidText supplies the braced id that ClassKey and MapperKey turn into paths below that root, the
 * form the reading functions take. A failed read comes back as a substitute: no data, "(no
 * string)", 0 or an empty map. Trouble with the child process is added to the running test as a
 * failure instead.
 */
#include "tests/support/registration.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <cstring>

namespace {

const DWORD regsvr32TimeoutMs = 30000;

// Walks depth first, a key's values before its subkeys, and carries the path so far in prefix. A
// value x in subkey A\B is stored as "\A\B|x", and the starting key's default value as "|".
void ReadTree(HKEY parent, const std::wstring& key, const std::wstring& prefix,
              std::map<std::wstring, std::pair<DWORD, std::vector<BYTE>>>& tree) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(parent, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return;
    }
    wchar_t name[256];
    std::vector<BYTE> data(4096);
    for (DWORD index = 0;; ++index) {
        // Both lengths go in as capacities and come back as what was found, so they are set anew
        // for each value.
        DWORD nameLength = 256;
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        if (RegEnumValueW(opened, index, name, &nameLength, nullptr, &type, data.data(), &size) !=
            ERROR_SUCCESS) {
            break;
        }
        tree[prefix + L"|" + name] = {type, std::vector<BYTE>(data.begin(), data.begin() + size)};
    }
    for (DWORD index = 0;; ++index) {
        // Room for the longest key name, 255 characters, and its terminator.
        DWORD nameLength = 256;
        if (RegEnumKeyExW(opened, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        ReadTree(opened, name, prefix + L"\\" + name, tree);
    }
    RegCloseKey(opened);
}

} // namespace

DWORD RunRegsvr32(const std::wstring& arguments) {
    std::wstring commandLine = L"regsvr32.exe " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own writable buffer.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << "regsvr32 did not start: " << GetLastError();
        return ~0u;
    }
    DWORD exitCode = ~0u;
    if (WaitForSingleObject(process.hProcess, regsvr32TimeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &exitCode);
    } else {
        ADD_FAILURE() << "regsvr32 did not finish";
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exitCode;
}

std::wstring GuidText(const GUID& guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

std::wstring ClassKey(const CLSID& clsid) {
    return L"CLSID\\" + GuidText(clsid);
}

std::wstring MapperKey(const CLSID& clsid) {
    return L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + GuidText(clsid);
}

bool KeyExists(const std::wstring& key, REGSAM view) {
    HKEY opened = nullptr;
    LONG status = RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ | view, &opened);
    if (status == ERROR_SUCCESS) {
        RegCloseKey(opened);
    }
    return status == ERROR_SUCCESS;
}

std::vector<BYTE> RegistryValue(const std::wstring& key, LPCWSTR name, DWORD* type) {
    std::vector<BYTE> data(4096);
    DWORD size = static_cast<DWORD>(data.size());
    *type = REG_NONE;
    // RRF_NOEXPAND hands over a REG_EXPAND_SZ as stored, with its variables unexpanded.
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, type,
                     data.data(), &size) != ERROR_SUCCESS) {
        *type = REG_NONE;
        return {};
    }
    data.resize(size);
    return data;
}

std::wstring StringValue(const std::wstring& key, LPCWSTR name) {
    DWORD type = REG_NONE;
    std::vector<BYTE> data = RegistryValue(key, name, &type);
    if (type != REG_SZ || data.size() < sizeof(wchar_t)) {
        return L"(no string)";
    }
    // RegGetValueW sees to it that string data ends in a null, so it can be read as a C string.
    return reinterpret_cast<const wchar_t*>(data.data());
}

DWORD DwordAt(const std::vector<BYTE>& data, size_t index) {
    DWORD value = 0;
    // Index 2 covers bytes 8 to 11 and so needs at least 12 bytes.
    if (data.size() >= (index + 1) * sizeof(DWORD)) {
        std::memcpy(&value, data.data() + index * sizeof(DWORD), sizeof(DWORD));
    }
    return value;
}

std::map<std::wstring, std::pair<DWORD, std::vector<BYTE>>> RegistryTree(const std::wstring& key) {
    std::map<std::wstring, std::pair<DWORD, std::vector<BYTE>>> tree;
    ReadTree(HKEY_CLASSES_ROOT, key, L"", tree);
    return tree;
}
