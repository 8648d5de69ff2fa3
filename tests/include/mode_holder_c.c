/* An open-mode holder written in C against the header's C method tables, and a
 * C caller of any IVXDumpDispatch2, so that the C++ side can check that both
 * languages agree on the table layout. */
#include "mode_holder_c.h"

#include <stdlib.h>

/* iface has to stay the first member: FromInterface casts the interface pointer straight to the
   struct, which is right only while both have the same address. */
typedef struct ModeHolder {
    IVXDumpDispatch2 iface;
    LONG references;
    LONG mode;
} ModeHolder;

static ModeHolder* FromInterface(IVXDumpDispatch2* This) {
    return (ModeHolder*)This;
}

static HRESULT STDMETHODCALLTYPE QueryInterface(IVXDumpDispatch2* This, REFIID riid,
                                                void** object) {
    if (IsEqualIID(riid, &IID_IUnknown) || IsEqualIID(riid, &IID_IVXDumpDispatch2)) {
        *object = This;
        IVXDumpDispatch2_AddRef(This);
        return S_OK;
    }
    *object = NULL;
    return E_NOINTERFACE;
}

static ULONG STDMETHODCALLTYPE AddRef(IVXDumpDispatch2* This) {
    return (ULONG)InterlockedIncrement(&FromInterface(This)->references);
}

static ULONG STDMETHODCALLTYPE Release(IVXDumpDispatch2* This) {
    /* The new count is kept in a local because the holder may be freed before the return, after
       which its own field can no longer be read. */
    LONG left = InterlockedDecrement(&FromInterface(This)->references);
    if (left == 0) {
        free(FromInterface(This));
    }
    return (ULONG)left;
}

static HRESULT STDMETHODCALLTYPE SetOpenMode(IVXDumpDispatch2* This, LONG mode) {
    FromInterface(This)->mode = mode;
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE GetOpenMode(IVXDumpDispatch2* This, LONG* mode) {
    *mode = FromInterface(This)->mode;
    return S_OK;
}

/* The entries are matched by position, so they must follow the order of the header's table: the
   three IUnknown methods first, then SetOpenMode and GetOpenMode. */
static IVXDumpDispatch2Vtbl modeHolderTable = {QueryInterface, AddRef, Release, SetOpenMode,
                                               GetOpenMode};

/* malloc leaves the memory unset, so each field is filled in before the pointer is handed out. The
   caller owns the one reference; the result is NULL when there is no memory. */
IVXDumpDispatch2* CreateModeHolderInC(void) {
    ModeHolder* holder = (ModeHolder*)malloc(sizeof(ModeHolder));
    if (holder == NULL) {
        return NULL;
    }
    holder->iface.lpVtbl = &modeHolderTable;
    holder->references = 1;
    holder->mode = 1;
    return &holder->iface;
}

/* Works through a queried pointer, not object itself, so that QueryInterface and Release are
   called through the table too. If the query or the set fails, modeRead is left untouched. Once
   the query has succeeded, its reference is released whether or not the mode calls fail. */
HRESULT SetAndReadModeFromC(IVXDumpDispatch2* object, LONG mode, LONG* modeRead) {
    IVXDumpDispatch2* queried = NULL;
    HRESULT hr = IVXDumpDispatch2_QueryInterface(object, &IID_IVXDumpDispatch2, (void**)&queried);
    if (FAILED(hr)) {
        return hr;
    }
    hr = IVXDumpDispatch2_SetOpenMode(queried, mode);
    if (SUCCEEDED(hr)) {
        hr = IVXDumpDispatch2_GetOpenMode(queried, modeRead);
    }
    IVXDumpDispatch2_Release(queried);
    return hr;
}
