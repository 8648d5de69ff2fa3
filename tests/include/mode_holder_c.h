#ifndef VXDUMP_TESTS_MODE_HOLDER_C_H
#define VXDUMP_TESTS_MODE_HOLDER_C_H

#include "include/vxdump.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new holder with one reference and open mode 1. */
IVXDumpDispatch2* CreateModeHolderInC(void);
/* Queries object for IVXDumpDispatch2, sets mode through it and reads it back. */
HRESULT SetAndReadModeFromC(IVXDumpDispatch2* object, LONG mode, LONG* modeRead);

#ifdef __cplusplus
}
#endif

#endif
