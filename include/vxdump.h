/* VXDump public interface for host applications, usable from C and C++.
 *
 * Define INITGUID before including this header in exactly one source file (or
 * link vxdump_ids) to get the definitions of the class and interface ids.
 *
 * Every method returns an HRESULT. Callbacks are plain functions that accept
 * the data they are handed by returning 1; any other value refuses it. Their
 * data pointer is valid only for the duration of the call, and their last
 * parameter is the context installed together with the function. A sample
 * already being delivered when a callback is replaced may still reach the
 * function it replaced, always with that function's own context. */
#ifndef VXDUMP_H
#define VXDUMP_H

#include <windows.h>
#include <objbase.h>

#ifdef __cplusplus
extern "C" {
#endif

/* {4A3C63D4-53D5-4E90-B580-BC9E39BD35E5} */
DEFINE_GUID(CLSID_VXDump, 0x4a3c63d4, 0x53d5, 0x4e90, 0xb5, 0x80, 0xbc, 0x9e, 0x39, 0xbd, 0x35,
            0xe5);
/* {E29BABE7-1218-4128-A517-BC270654F4FE} */
DEFINE_GUID(CLSID_VXDumpPropertyPage, 0xe29babe7, 0x1218, 0x4128, 0xa5, 0x17, 0xbc, 0x27, 0x06,
            0x54, 0xf4, 0xfe);
/* {DAFED5E3-A2D7-11D5-8C16-0050BA17CEE2} */
DEFINE_GUID(IID_IVXDumpDispatch, 0xdafed5e3, 0xa2d7, 0x11d5, 0x8c, 0x16, 0x00, 0x50, 0xba, 0x17,
            0xce, 0xe2);
/* {DAFED5E4-A2D7-11D5-8C16-0050BA17CEE2} */
DEFINE_GUID(IID_IVXDumpDispatch2, 0xdafed5e4, 0xa2d7, 0x11d5, 0x8c, 0x16, 0x00, 0x50, 0xba, 0x17,
            0xce, 0xe2);
/* {DAFED5E5-A2D7-11D5-8C16-0050BA17CEE2} */
DEFINE_GUID(IID_IVXDumpDispatch3, 0xdafed5e5, 0xa2d7, 0x11d5, 0x8c, 0x16, 0x00, 0x50, 0xba, 0x17,
            0xce, 0xe2);
/* {6C6E46C9-BD94-4407-86B7-EF93C598AC7D} */
DEFINE_GUID(IID_IVXDumpDispatch4, 0x6c6e46c9, 0xbd94, 0x4407, 0x86, 0xb7, 0xef, 0x93, 0xc5, 0x98,
            0xac, 0x7d);
/* {701195FD-663D-4DA8-98F9-DE7AC012CBA2} */
DEFINE_GUID(IID_IVXDumpDispatch5, 0x701195fd, 0x663d, 0x4da8, 0x98, 0xf9, 0xde, 0x7a, 0xc0, 0x12,
            0xcb, 0xa2);

/* Times are REFERENCE_TIME values (100 ns units); -1 means no time. The end of
 * each stream arrives once, at its end or at the stop, as a call with null data
 * and length 0 (endOfStream 1 where the function has that parameter); a stream
 * begins when the filter leaves the stopped state or a flush ends. */

/* What a callback may do. Callbacks run one at a time on the upstream
 * streaming thread (the end notice of a stop on the thread that stops the
 * filter), while the filter holds its receive lock; a Stop on another thread
 * waits for the callback to return.
 * A callback may: QueryInterface the filter for any of its interfaces; call
 * GetBytesWritten, GetOpenMode, GetCurFile and the callback and setting
 * methods; ask the filter's pin ConnectedTo and ConnectionMediaType; seek or
 * ask positions through the filter's IMediaSeeking or IMediaPosition; call
 * the filter's own IBaseFilter::Stop from its end-of-stream call (it is not
 * told the end again).
 * A callback must not: wait for the graph or the filter to change state, or
 * for another thread that does so; stop, pause or run the graph (through
 * IMediaControl or the graph's filters) from inside the callback, since the
 * graph waits for the streaming thread that is running the callback; call
 * CloseFile or AppendData. */

/* Payloads, in framed mode each preceded by an 8-byte header call:
 * 32-bit 90 kHz time, 32-bit length of the payload that follows. */
typedef int(__cdecl* BufferCallback)(BYTE* data, int length, BOOL endOfStream, void* context);
/* Payloads with their time when the sample is a sync point, otherwise -1. */
typedef int(__cdecl* TimedBufferCallback)(LONGLONG time, BYTE* data, int length, void* context);
/* Payloads with the sample's own start time and duration. */
typedef int(__cdecl* SampleCallback)(LONGLONG start, LONGLONG duration, BOOL syncPoint, BYTE* data,
                                     int length, void* context);
/* Payloads with the sample's sync-point flag. */
typedef int(__cdecl* FlaggedBufferCallback)(BYTE* data, int length, BOOL syncPoint,
                                            BOOL endOfStream, void* context);

/* C sees the IUnknown slots in each method table; C++ inherits them. */
#if defined(__cplusplus) && !defined(CINTERFACE)
#define VXDUMP_IUNKNOWN_METHODS
#else
#define VXDUMP_IUNKNOWN_METHODS                                                                    \
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void** object) PURE;                              \
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;                                                          \
    STDMETHOD_(ULONG, Release)(THIS) PURE;
#endif

#undef INTERFACE
#define INTERFACE IVXDumpDispatch
DECLARE_INTERFACE_IID_(IVXDumpDispatch, IUnknown, "DAFED5E3-A2D7-11D5-8C16-0050BA17CEE2") {
    BEGIN_INTERFACE
    VXDUMP_IUNKNOWN_METHODS
    /* Writes the bytes at the end of the output file after a run, then closes the file;
     * S_OK, 0x8007007B without a usable file name, E_FAIL after a failed write,
     * E_INVALIDARG, E_POINTER, VFW_E_NOT_STOPPED while a run writes the file, or a Win32
     * HRESULT (also the flush's or close's failure after a good write). */
    STDMETHOD(AppendData)(THIS_ const BYTE* data, LONG length) PURE;
    /* Window that is posted WM_USER + 17 (wParam id, lParam Win32 error) on a failed
     * write; S_OK, E_FAIL for a null window (the id is stored all the same). */
    STDMETHOD(SetErrorWindow)(THIS_ HWND window, LONG id) PURE;
    /* Flushes and closes the output file; S_OK, the flush's Win32 HRESULT, E_FAIL when
     * closing fails, VFW_E_NOT_STOPPED while a run writes the file. */
    STDMETHOD(CloseFile)(THIS) PURE;
    END_INTERFACE
};

#undef INTERFACE
#define INTERFACE IVXDumpDispatch2
DECLARE_INTERFACE_IID_(IVXDumpDispatch2, IUnknown, "DAFED5E4-A2D7-11D5-8C16-0050BA17CEE2") {
    BEGIN_INTERFACE
    VXDUMP_IUNKNOWN_METHODS
    /* Open mode of the next file opened: 1 New (create or empty), 2 Append; S_OK. */
    STDMETHOD(SetOpenMode)(THIS_ LONG mode) PURE;
    /* Reads the open mode into *mode, which must be writable; S_OK. */
    STDMETHOD(GetOpenMode)(THIS_ LONG * mode) PURE;
    END_INTERFACE
};

#undef INTERFACE
#define INTERFACE IVXDumpDispatch3
DECLARE_INTERFACE_IID_(IVXDumpDispatch3, IUnknown, "DAFED5E5-A2D7-11D5-8C16-0050BA17CEE2") {
    BEGIN_INTERFACE
    VXDUMP_IUNKNOWN_METHODS
    /* Reads the bytes offered to the file since it was opened into *bytes; S_OK. */
    STDMETHOD(GetBytesWritten)(THIS_ LONGLONG * bytes) PURE;
    /* Window that is posted the message when a write fails, null for none; S_OK. */
    STDMETHOD(SetFailureWindow)(THIS_ HWND window, UINT message) PURE;
    /* Largest file size in bytes (0 for none), reported once to the window with the
     * message when passed; S_OK. */
    STDMETHOD(SetSizeLimit)(THIS_ HWND window, UINT message, LONGLONG limit) PURE;
    END_INTERFACE
};

#undef INTERFACE
#define INTERFACE IVXDumpDispatch4
DECLARE_INTERFACE_IID_(IVXDumpDispatch4, IUnknown, "6C6E46C9-BD94-4407-86B7-EF93C598AC7D") {
    BEGIN_INTERFACE
    VXDUMP_IUNKNOWN_METHODS
    /* Installs the buffer callback (null removes it; a non-null one turns the file
     * off for the life of the filter); S_OK. */
    STDMETHOD(SetBufferCallback)(THIS_ void* context, BufferCallback callback) PURE;
    /* 1 puts an MPEG sequence end code before every repeated sequence header; S_OK. */
    STDMETHOD(SetMpegEndCodes)(THIS_ BOOL enable) PURE;
    /* Non-zero puts a 90 kHz time-and-length header before each buffer callback
     * payload; S_OK. */
    STDMETHOD(SetFramedOutput)(THIS_ BOOL enable) PURE;
    /* Installs the timed buffer callback, as SetBufferCallback; S_OK. */
    STDMETHOD(SetTimedBufferCallback)(THIS_ void* context, TimedBufferCallback callback) PURE;
    END_INTERFACE
};

#undef INTERFACE
#define INTERFACE IVXDumpDispatch5
DECLARE_INTERFACE_IID_(IVXDumpDispatch5, IUnknown, "701195FD-663D-4DA8-98F9-DE7AC012CBA2") {
    BEGIN_INTERFACE
    VXDUMP_IUNKNOWN_METHODS
    /* Installs the sample callback, as SetBufferCallback; S_OK. */
    STDMETHOD(SetSampleCallback)(THIS_ void* context, SampleCallback callback) PURE;
    /* Installs the flagged buffer callback, as SetBufferCallback; S_OK. */
    STDMETHOD(SetFlaggedBufferCallback)(THIS_ void* context, FlaggedBufferCallback callback) PURE;
    END_INTERFACE
};

#undef INTERFACE
#undef VXDUMP_IUNKNOWN_METHODS

#if !defined(__cplusplus) || defined(CINTERFACE)
#define IVXDumpDispatch_QueryInterface(p, a, b) (p)->lpVtbl->QueryInterface(p, a, b)
#define IVXDumpDispatch_AddRef(p) (p)->lpVtbl->AddRef(p)
#define IVXDumpDispatch_Release(p) (p)->lpVtbl->Release(p)
#define IVXDumpDispatch_AppendData(p, a, b) (p)->lpVtbl->AppendData(p, a, b)
#define IVXDumpDispatch_SetErrorWindow(p, a, b) (p)->lpVtbl->SetErrorWindow(p, a, b)
#define IVXDumpDispatch_CloseFile(p) (p)->lpVtbl->CloseFile(p)

#define IVXDumpDispatch2_QueryInterface(p, a, b) (p)->lpVtbl->QueryInterface(p, a, b)
#define IVXDumpDispatch2_AddRef(p) (p)->lpVtbl->AddRef(p)
#define IVXDumpDispatch2_Release(p) (p)->lpVtbl->Release(p)
#define IVXDumpDispatch2_SetOpenMode(p, a) (p)->lpVtbl->SetOpenMode(p, a)
#define IVXDumpDispatch2_GetOpenMode(p, a) (p)->lpVtbl->GetOpenMode(p, a)

#define IVXDumpDispatch3_QueryInterface(p, a, b) (p)->lpVtbl->QueryInterface(p, a, b)
#define IVXDumpDispatch3_AddRef(p) (p)->lpVtbl->AddRef(p)
#define IVXDumpDispatch3_Release(p) (p)->lpVtbl->Release(p)
#define IVXDumpDispatch3_GetBytesWritten(p, a) (p)->lpVtbl->GetBytesWritten(p, a)
#define IVXDumpDispatch3_SetFailureWindow(p, a, b) (p)->lpVtbl->SetFailureWindow(p, a, b)
#define IVXDumpDispatch3_SetSizeLimit(p, a, b, c) (p)->lpVtbl->SetSizeLimit(p, a, b, c)

#define IVXDumpDispatch4_QueryInterface(p, a, b) (p)->lpVtbl->QueryInterface(p, a, b)
#define IVXDumpDispatch4_AddRef(p) (p)->lpVtbl->AddRef(p)
#define IVXDumpDispatch4_Release(p) (p)->lpVtbl->Release(p)
#define IVXDumpDispatch4_SetBufferCallback(p, a, b) (p)->lpVtbl->SetBufferCallback(p, a, b)
#define IVXDumpDispatch4_SetMpegEndCodes(p, a) (p)->lpVtbl->SetMpegEndCodes(p, a)
#define IVXDumpDispatch4_SetFramedOutput(p, a) (p)->lpVtbl->SetFramedOutput(p, a)
#define IVXDumpDispatch4_SetTimedBufferCallback(p, a, b)                                           \
    (p)->lpVtbl->SetTimedBufferCallback(p, a, b)

#define IVXDumpDispatch5_QueryInterface(p, a, b) (p)->lpVtbl->QueryInterface(p, a, b)
#define IVXDumpDispatch5_AddRef(p) (p)->lpVtbl->AddRef(p)
#define IVXDumpDispatch5_Release(p) (p)->lpVtbl->Release(p)
#define IVXDumpDispatch5_SetSampleCallback(p, a, b) (p)->lpVtbl->SetSampleCallback(p, a, b)
#define IVXDumpDispatch5_SetFlaggedBufferCallback(p, a, b)                                         \
    (p)->lpVtbl->SetFlaggedBufferCallback(p, a, b)
#endif

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && defined(__CRT_UUID_DECL)
__CRT_UUID_DECL(IVXDumpDispatch, 0xdafed5e3, 0xa2d7, 0x11d5, 0x8c, 0x16, 0x00, 0x50, 0xba, 0x17,
                0xce, 0xe2)
__CRT_UUID_DECL(IVXDumpDispatch2, 0xdafed5e4, 0xa2d7, 0x11d5, 0x8c, 0x16, 0x00, 0x50, 0xba, 0x17,
                0xce, 0xe2)
__CRT_UUID_DECL(IVXDumpDispatch3, 0xdafed5e5, 0xa2d7, 0x11d5, 0x8c, 0x16, 0x00, 0x50, 0xba, 0x17,
                0xce, 0xe2)
__CRT_UUID_DECL(IVXDumpDispatch4, 0x6c6e46c9, 0xbd94, 0x4407, 0x86, 0xb7, 0xef, 0x93, 0xc5, 0x98,
                0xac, 0x7d)
__CRT_UUID_DECL(IVXDumpDispatch5, 0x701195fd, 0x663d, 0x4da8, 0x98, 0xf9, 0xde, 0x7a, 0xc0, 0x12,
                0xcb, 0xa2)
#endif

#endif
