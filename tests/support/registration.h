#pragma once
// Runs the platform's regsvr32 on a module, as an installer would, and the registry reads that
// check what registration left behind in HKEY_CLASSES_ROOT.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

// regsvr32's exit code (0 success, 3 not loadable, 4 export missing, 5 the export failed), or
// ~0u after a failed test when it did not start or finish within 30 s.
DWORD RunRegsvr32(const std::wstring& arguments);

// "{XXXXXXXX-...}" as the registry writes class ids.
std::wstring GuidText(const GUID& guid);
// "CLSID\{...}", the key of a class.
std::wstring ClassKey(const CLSID& clsid);
// The filter mapper's entry for a filter of the legacy filter category.
std::wstring MapperKey(const CLSID& clsid);

// Whether the key exists in HKEY_CLASSES_ROOT as this process sees it, or in the view of one side
// (KEY_WOW64_32KEY, KEY_WOW64_64KEY).
bool KeyExists(const std::wstring& key, REGSAM view = 0);
// A value's data and type (REG_NONE and no data when it cannot be read); null names the default.
std::vector<BYTE> RegistryValue(const std::wstring& key, LPCWSTR name, DWORD* type);
// A REG_SZ value, or "(no string)".
std::wstring StringValue(const std::wstring& key, LPCWSTR name = nullptr);
// The index-th 32-bit word of binary data (0 past its end), as in the mapper's FilterData.
DWORD DwordAt(const std::vector<BYTE>& data, size_t index);
// Every value under the key and its subkeys: "subkey path|value name" -> type and data. Empty
// when the key does not exist.
std::map<std::wstring, std::pair<DWORD, std::vector<BYTE>>> RegistryTree(const std::wstring& key);
