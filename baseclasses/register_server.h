#pragma once
#include <windows.h>

// Registers (TRUE) or unregisters (FALSE) every class of g_Templates, for the
// module of g_hInst.
// Registering writes HKCR\CLSID\{clsid} = name, its InprocServer32 = the
// module path and ThreadingModel = "Both" for each template in order, stopping
// at the first failure; then each template with setup data is registered with
// the filter mapper, an earlier registration removed first.
// Unregistering removes the mapper entries and, only if that succeeds, each
// template's CLSID key with everything below it.
// The mapper's "not found" (0x80070002) counts as success; any other failure
// is returned. Failing to find the module path fails before anything changes.
STDAPI AMovieDllRegisterServer2(BOOL doRegister);
