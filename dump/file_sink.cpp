#include "dump/dump.h"

#include <cwchar>

namespace {

// Plain Win32 code, not an HRESULT, as hosts have always been given it.
constexpr HRESULT kNameTooLong = ERROR_FILENAME_EXCED_RANGE;
constexpr size_t kLongestName = MAX_PATH;

} // namespace

STDMETHODIMP CDump::SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE*) {
    if (!name) {
        return E_POINTER;
    }
    if (wcsnlen(name, kLongestName + 1) > kLongestName) {
        return kNameTooLong;
    }
    if (FAILED(fileName.Set(name))) {
        // The old name goes all the same: the next Pause must not reopen it.
        fileName.Set(nullptr);
        return E_OUTOFMEMORY;
    }
    stream.runState.store(1);
    return S_OK;
}

STDMETHODIMP CDump::GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* type) {
    if (!name) {
        return E_POINTER;
    }
    const HRESULT copied = fileName.CopyToTaskMemory(name);
    if (type) {
        *type = AM_MEDIA_TYPE{};
    }
    return copied;
}
