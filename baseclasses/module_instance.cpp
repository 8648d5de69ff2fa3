/*
 * Defines the module handle, which is null until set elsewhere.
 */
#include "baseclasses/module_instance.h"

HINSTANCE g_hInst = nullptr;
