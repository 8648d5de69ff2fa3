#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

// An HRESULT as the tools print it: 0x8007000E.
inline std::string ResultHex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}
