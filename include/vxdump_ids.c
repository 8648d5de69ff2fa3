/* Definitions of the VXDump class and interface ids, for hosts that link them
 * instead of defining INITGUID themselves. The platform headers come first so
 * that only VXDump's own ids are defined here. */
#include <windows.h>
#include <objbase.h>

#include <initguid.h>

#include "vxdump.h"
