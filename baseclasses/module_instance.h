#pragma once
#include <windows.h>

// The module whose resources and path the base classes use: recorded by
// DllEntryPoint in a module; a test program sets it to its own executable.
extern HINSTANCE g_hInst;
