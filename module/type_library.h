#pragma once
// The type library that the module carries as resource TYPELIB 1, registered for hosts and tools
// that find the interfaces through the registry (HKEY_CLASSES_ROOT\TypeLib).
#include <windows.h>

// Registers the module's type library with the module's path; S_OK or the failure.
HRESULT RegisterModuleTypeLibrary();
// Removes the registration of the module's type library for the module's architecture; S_OK
// also when it was not registered.
HRESULT UnregisterModuleTypeLibrary();
