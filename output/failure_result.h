#pragma once

#include <windows.h>

// The HRESULT of a failed system call from its last error: a failure must not read as success
// even when the system gave no code, as HRESULT_FROM_WIN32(0) is S_OK.
inline HRESULT FailureResult(DWORD error) {
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}
