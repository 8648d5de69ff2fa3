/* A host part in C, built the way some 32-bit hosts are: with __stdcall as its compiler's default
 * calling convention (-mrtd here, /Gz with other compilers). Its callbacks are __cdecl because the
 * callback types say so, and it installs them through the C method tables. Its one entry point is
 * __cdecl too, so that C++ callers built with the usual default agree with it. */
#ifndef STDCALL_DEFAULT_HOST_H
#define STDCALL_DEFAULT_HOST_H

#include "include/vxdump.h"

#ifdef __cplusplus
extern "C" {
#endif

enum HostShape { HostBuffer, HostTimed, HostSample, HostFlagged };

/* What the host's callback saw. */
struct HostTally {
    int calls;            /* with data */
    int endOfStreamCalls; /* null data, length 0 */
    int foreignContexts;  /* calls whose context was not this tally */
    LONGLONG bytes;
    unsigned checksum; /* sum of the payload bytes */
    LONGLONG timeSum;  /* timed: the times; sample: the start times */
    LONGLONG durationSum;
    int syncPoints;
};

/* Installs the callback of one shape with the tally as its context; the setter's result. */
HRESULT __cdecl InstallHostCallback(IUnknown* dump, enum HostShape shape, struct HostTally* tally);

#ifdef __cplusplus
}
#endif

#endif
