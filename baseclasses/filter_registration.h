#pragma once
#include <windows.h>

// Registers or unregisters every filter of g_Templates with the filter mapper:
// IFilterMapper2 where it exists, the older IFilterMapper otherwise. Registering
// removes an earlier registration first. The mapper's "not found" counts as
// success; the first other failure ends the walk and is returned.
HRESULT UpdateFilterRegistrations(bool doRegister);
