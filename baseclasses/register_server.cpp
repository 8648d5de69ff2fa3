#include "baseclasses/register_server.h"

#include "baseclasses/class_factory.h"
#include "baseclasses/filter_registration.h"
#include "baseclasses/module_instance.h"

#include <cwchar>

namespace {

// "CLSID\{…}", the key of a class below HKCR, in a buffer of its own: registration allocates
// nothing that could fail with an exception on its way out to a C caller.
class ClassKeyName {
public:
    explicit ClassKeyName(const CLSID& clsid) {
        std::wcscpy(text, kPrefix);
        made = StringFromGUID2(clsid, text + kPrefixLength, kGuidLength) == kGuidLength;
    }
    // Null when the id could not be written: "CLSID\" alone would name every class.
    LPCWSTR Text() const { return made ? text : nullptr; }

private:
    static constexpr wchar_t kPrefix[] = L"CLSID\\";
    static constexpr int kPrefixLength = sizeof kPrefix / sizeof kPrefix[0] - 1;
    static constexpr int kGuidLength = 39; // braces and terminator included
    wchar_t text[kPrefixLength + kGuidLength];
    bool made = false;
};

LONG SetString(HKEY key, LPCWSTR name, LPCWSTR value) {
    // REG_SZ data includes the terminator: "Both" gives (4 + 1) * 2 = 10 bytes.
    auto bytes = static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes);
}

LONG CreateKey(HKEY parent, LPCWSTR name, HKEY* key) {
    return RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                           key, nullptr);
}

HRESULT WriteClassKeys(const CFactoryTemplate& entry, LPCWSTR modulePath) {
    const ClassKeyName name(*entry.clsid);
    if (!name.Text()) {
        return E_UNEXPECTED;
    }
    HKEY classKey = nullptr;
    LONG status = CreateKey(HKEY_CLASSES_ROOT, name.Text(), &classKey);
    if (status != ERROR_SUCCESS) {
        return HRESULT_FROM_WIN32(status);
    }
    status = SetString(classKey, nullptr, entry.name ? entry.name : L"");
    HKEY serverKey = nullptr;
    if (status == ERROR_SUCCESS) {
        status = CreateKey(classKey, L"InprocServer32", &serverKey);
    }
    if (status == ERROR_SUCCESS) {
        status = SetString(serverKey, nullptr, modulePath);
        if (status == ERROR_SUCCESS) {
            status = SetString(serverKey, L"ThreadingModel", L"Both");
        }
        RegCloseKey(serverKey);
    }
    RegCloseKey(classKey);
    return HRESULT_FROM_WIN32(status);
}

} // namespace

STDAPI AMovieDllRegisterServer2(BOOL doRegister) {
    wchar_t modulePath[MAX_PATH];
    DWORD length = GetModuleFileNameW(g_hInst, modulePath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        DWORD error = GetLastError();
        return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    if (doRegister) {
        for (int i = 0; i < g_cTemplates; ++i) {
            HRESULT hr = WriteClassKeys(g_Templates[i], modulePath);
            if (FAILED(hr)) {
                return hr;
            }
        }
        return UpdateFilterRegistrations(true);
    }
    HRESULT hr = UpdateFilterRegistrations(false);
    if (FAILED(hr)) {
        return hr;
    }
    // Every class is removed that can be; a class that was not registered is no failure, and the
    // first other failure is the answer.
    for (int i = 0; i < g_cTemplates; ++i) {
        const ClassKeyName name(*g_Templates[i].clsid);
        const LONG status =
            name.Text() ? RegDeleteTreeW(HKEY_CLASSES_ROOT, name.Text()) : LONG(ERROR_INVALID_DATA);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && SUCCEEDED(hr)) {
            hr = HRESULT_FROM_WIN32(status);
        }
    }
    return hr;
}
