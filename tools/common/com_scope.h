#pragma once
// Initialises COM in the multithreaded apartment for the lifetime of a test body. Declare it before
// any COM object of the test (a TestGraph, a PushSource) so they are released before COM ends.
#include <objbase.h>

class ComScope {
public:
    ComScope() : result(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(result)) {
            CoUninitialize();
        }
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

    HRESULT Result() const { return result; }

private:
    HRESULT result;
};
