/*
 * Installs one of four callbacks on a dump object through its C method tables and adds up what
 * each call delivers in the caller's tally. InstallHostCallback stores the tally in a static
 * before it sets the callback. Each callback passes its context through Own, which compares it
 * with that static, and ends in Count, which adds up calls, bytes and checksum. There is one
 * static, so a later install also redirects the counts of callbacks installed earlier.
 */
#include "tests/reliability/stdcall_default_host.h"

/* Nothing from a library is called here: under -mrtd a library function declared without a
 * calling convention would be called as __stdcall. */
static int Count(void* context, const BYTE* data, int length) {
    struct HostTally* tally = (struct HostTally*)context;
    int i;
    /* Null data is counted apart and leaves calls, bytes and checksum as they were. */
    if (!data) {
        ++tally->endOfStreamCalls;
        return 1;
    }
    ++tally->calls;
    tally->bytes += length;
    for (i = 0; i < length; ++i) {
        /* The sum is unsigned and wraps instead of overflowing; the bytes FF 01 add 256. */
        tally->checksum += data[i];
    }
    return 1;
}

/* A foreign context is counted but never dereferenced; the call still goes into the installed
   tally. */
static struct HostTally* Own(void* context, struct HostTally* installed) {
    if (context != installed) {
        ++installed->foreignContexts;
    }
    return installed;
}

static struct HostTally* installedTally;

static int __cdecl OnBuffer(BYTE* data, int length, BOOL endOfStream, void* context) {
    (void)endOfStream;
    return Count(Own(context, installedTally), data, length);
}

static int __cdecl OnTimed(LONGLONG time, BYTE* data, int length, void* context) {
    struct HostTally* tally = Own(context, installedTally);
    /* Without this test the time passed with an end-of-stream call would go into the sum. */
    if (data) {
        tally->timeSum += time;
    }
    return Count(tally, data, length);
}

static int __cdecl OnSample(LONGLONG start, LONGLONG duration, BOOL syncPoint, BYTE* data,
                            int length, void* context) {
    struct HostTally* tally = Own(context, installedTally);
    if (data) {
        tally->timeSum += start;
        tally->durationSum += duration;
        tally->syncPoints += syncPoint ? 1 : 0;
    }
    return Count(tally, data, length);
}

static int __cdecl OnFlagged(BYTE* data, int length, BOOL syncPoint, BOOL endOfStream,
                             void* context) {
    struct HostTally* tally = Own(context, installedTally);
    (void)endOfStream;
    if (data) {
        tally->syncPoints += syncPoint ? 1 : 0;
    }
    return Count(tally, data, length);
}

HRESULT __cdecl InstallHostCallback(IUnknown* dump, enum HostShape shape, struct HostTally* tally) {
    IVXDumpDispatch4* dispatch4 = NULL;
    IVXDumpDispatch5* dispatch5 = NULL;
    HRESULT hr;
    installedTally = tally;
    hr = dump->lpVtbl->QueryInterface(dump, &IID_IVXDumpDispatch4, (void**)&dispatch4);
    if (FAILED(hr)) {
        return hr;
    }
    /* Both interfaces are required whatever the shape, so an object without the second one fails
       for HostBuffer too. */
    hr = dump->lpVtbl->QueryInterface(dump, &IID_IVXDumpDispatch5, (void**)&dispatch5);
    if (FAILED(hr)) {
        IVXDumpDispatch4_Release(dispatch4);
        return hr;
    }
    switch (shape) {
    case HostBuffer:
        hr = IVXDumpDispatch4_SetBufferCallback(dispatch4, tally, OnBuffer);
        break;
    case HostTimed:
        hr = IVXDumpDispatch4_SetTimedBufferCallback(dispatch4, tally, OnTimed);
        break;
    case HostSample:
        hr = IVXDumpDispatch5_SetSampleCallback(dispatch5, tally, OnSample);
        break;
    /* HostFlagged, and any value outside the enumeration, ends here. */
    default:
        hr = IVXDumpDispatch5_SetFlaggedBufferCallback(dispatch5, tally, OnFlagged);
        break;
    }
    IVXDumpDispatch5_Release(dispatch5);
    IVXDumpDispatch4_Release(dispatch4);
    return hr;
}
