/* A C host of VXDump: writes a small WAV file, plays it through the runtime's graph
 * File Source (Async) -> WAVE parser -> VXDump, and checks that VXDump's output file holds
 * exactly the file's PCM data. VXDump is created by its class id, so register VXDump.ax first
 * (regsvr32 VXDump.ax).
 *   record-wave [FOLDER]   the WAV file and the recording go to FOLDER (default: the temp folder)
 * Exit codes: 0 the recording matches, 1 it does not, 2 a step failed. */
#define COBJMACROS
#include <windows.h>
#include <dshow.h>
#include <stdio.h>
#include <string.h>
#include <strsafe.h>

#include "vxdump.h"

/* The runtime's WAVE parser; the platform's id libraries do not define its class id. */
static const CLSID waveParserClass = {
    0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};

enum { sampleRate = 22050, channels = 2, bytesPerFrame = 4, seconds = 2 };
#define DATA_BYTES ((DWORD)sampleRate * bytesPerFrame * seconds)
#define COMPLETION_TIMEOUT_MS 20000

/* A Run that failed leaves the filters it paused paused while the graph counts itself stopped, so
   that its Stop reaches none of them and its last Release never ends (a paused pin refuses to be
   disconnected). A Pause counts the graph as paused whatever its filters answer; the Stop after it
   reaches them all. */
static void StopAfterFailure(IMediaControl* control) {
    OAFilterState state = State_Stopped;
    if (IMediaControl_GetState(control, 0, &state) == VFW_S_STATE_INTERMEDIATE &&
        state == State_Stopped) {
        IMediaControl_Pause(control);
    }
    IMediaControl_Stop(control);
}

static void PutLE(BYTE* at, DWORD value, int bytes) {
    int i;
    for (i = 0; i < bytes; ++i) {
        at[i] = (BYTE)(value >> (8 * i));
    }
}

/* A RIFF file of 16-bit stereo PCM: the 44-byte header, then DATA_BYTES of a pattern that shows
 * any lost, repeated or reordered byte. */
static int WriteWave(const wchar_t* path, BYTE* data) {
    BYTE header[44];
    DWORD i, written = 0;
    HANDLE file;
    BOOL ok;
    memcpy(header, "RIFF", 4);
    PutLE(header + 4, 36 + DATA_BYTES, 4);
    memcpy(header + 8, "WAVEfmt ", 8);
    PutLE(header + 16, 16, 4);
    PutLE(header + 20, 1, 2); /* PCM */
    PutLE(header + 22, channels, 2);
    PutLE(header + 24, sampleRate, 4);
    PutLE(header + 28, (DWORD)sampleRate * bytesPerFrame, 4);
    PutLE(header + 32, bytesPerFrame, 2);
    PutLE(header + 34, 16, 2);
    memcpy(header + 36, "data", 4);
    PutLE(header + 40, DATA_BYTES, 4);
    for (i = 0; i < DATA_BYTES; ++i) {
        data[i] = (BYTE)(i * 7 + i / 251);
    }
    file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    ok = WriteFile(file, header, sizeof(header), &written, NULL) && written == sizeof(header) &&
         WriteFile(file, data, DATA_BYTES, &written, NULL) && written == DATA_BYTES;
    return CloseHandle(file) && ok;
}

/* Releases an interface pointer unless it is null. */
#define RELEASE_HELD(object) ((object) ? (void)(object)->lpVtbl->Release(object) : (void)0)

/* The filter's first pin of the direction, with a reference; null when it has none. */
static IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
    IEnumPins* pins = NULL;
    IPin* pin = NULL;
    if (FAILED(IBaseFilter_EnumPins(filter, &pins))) {
        return NULL;
    }
    while (IEnumPins_Next(pins, 1, &pin, NULL) == S_OK) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(IPin_QueryDirection(pin, &direction)) && direction == wanted) {
            break;
        }
        IPin_Release(pin);
        pin = NULL;
    }
    IEnumPins_Release(pins);
    return pin;
}

static HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to) {
    IPin* output = FirstPin(from, PINDIR_OUTPUT);
    IPin* input = FirstPin(to, PINDIR_INPUT);
    HRESULT hr = output && input ? IGraphBuilder_ConnectDirect(graph, output, input, NULL) : E_FAIL;
    RELEASE_HELD(output);
    RELEASE_HELD(input);
    return hr;
}

static int Fail(const char* step, HRESULT hr) {
    fprintf(stderr, "record-wave: %s failed with 0x%08lX\n", step, (unsigned long)hr);
    return 2;
}

/* Plays the WAV file through VXDump into the output file. */
static int Record(const wchar_t* wavePath, const wchar_t* outputPath) {
    IGraphBuilder* graph = NULL;
    IBaseFilter *source = NULL, *parser = NULL, *dump = NULL;
    IFileSinkFilter* sink = NULL;
    IVXDumpDispatch* dispatch = NULL;
    IMediaControl* control = NULL;
    IMediaEvent* events = NULL;
    long completion = 0;
    int result = 0;
    HRESULT hr = CoCreateInstance(&CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER,
                                  &IID_IGraphBuilder, (void**)&graph);
    if (FAILED(hr)) {
        return Fail("creating the filter graph", hr);
    }
    hr = CoCreateInstance(&CLSID_VXDump, NULL, CLSCTX_INPROC_SERVER, &IID_IBaseFilter,
                          (void**)&dump);
    if (FAILED(hr)) {
        result = Fail("creating VXDump (is VXDump.ax registered?)", hr);
    } else if (FAILED(hr = CoCreateInstance(&waveParserClass, NULL, CLSCTX_INPROC_SERVER,
                                            &IID_IBaseFilter, (void**)&parser))) {
        result = Fail("creating the WAVE parser", hr);
    } else if (FAILED(hr = IGraphBuilder_AddSourceFilter(graph, wavePath, L"source", &source))) {
        result = Fail("adding the file source", hr);
    } else if (FAILED(hr = IGraphBuilder_AddFilter(graph, parser, L"WAVE parser")) ||
               FAILED(hr = IGraphBuilder_AddFilter(graph, dump, L"VXDump"))) {
        result = Fail("adding the filters", hr);
    } else if (FAILED(hr = IBaseFilter_QueryInterface(dump, &IID_IFileSinkFilter, (void**)&sink)) ||
               FAILED(hr = IFileSinkFilter_SetFileName(sink, outputPath, NULL))) {
        result = Fail("naming the output file", hr);
    } else if (FAILED(hr = ConnectFilters(graph, source, parser)) ||
               FAILED(hr = ConnectFilters(graph, parser, dump))) {
        result = Fail("connecting the filters", hr);
    } else if (FAILED(hr = IGraphBuilder_QueryInterface(graph, &IID_IMediaControl,
                                                        (void**)&control)) ||
               FAILED(hr =
                          IGraphBuilder_QueryInterface(graph, &IID_IMediaEvent, (void**)&events))) {
        result = Fail("asking the graph for its control", hr);
    } else if (FAILED(hr = IMediaControl_Run(control))) {
        result = Fail("running the graph", hr);
        StopAfterFailure(control);
    } else {
        hr = IMediaEvent_WaitForCompletion(events, COMPLETION_TIMEOUT_MS, &completion);
        if (hr != S_OK || completion != EC_COMPLETE) {
            result = Fail("waiting for the end of the stream", hr);
        }
        IMediaControl_Stop(control);
        /* The file stays open across runs until it is closed. */
        if (FAILED(hr =
                       IBaseFilter_QueryInterface(dump, &IID_IVXDumpDispatch, (void**)&dispatch)) ||
            FAILED(hr = IVXDumpDispatch_CloseFile(dispatch))) {
            result = Fail("closing the output file", hr);
        }
    }
    RELEASE_HELD(dispatch);
    RELEASE_HELD(events);
    RELEASE_HELD(control);
    RELEASE_HELD(sink);
    RELEASE_HELD(source);
    RELEASE_HELD(parser);
    RELEASE_HELD(dump);
    IGraphBuilder_Release(graph);
    return result;
}

/* 0 when the file holds exactly the expected bytes, 1 otherwise. */
static int CheckRecording(const wchar_t* path, const BYTE* expected) {
    static BYTE recorded[DATA_BYTES + 1];
    DWORD length = 0, i;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    BOOL read;
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "record-wave: the recording cannot be opened (%lu)\n", GetLastError());
        return 1;
    }
    read = ReadFile(file, recorded, sizeof(recorded), &length, NULL);
    CloseHandle(file);
    if (!read || length != DATA_BYTES) {
        fprintf(stderr, "record-wave: the recording holds %lu bytes, the WAV data %lu\n",
                (unsigned long)length, (unsigned long)DATA_BYTES);
        return 1;
    }
    for (i = 0; i < DATA_BYTES; ++i) {
        if (recorded[i] != expected[i]) {
            fprintf(stderr, "record-wave: the recording differs from the WAV data at byte %lu\n",
                    (unsigned long)i);
            return 1;
        }
    }
    printf("record-wave: %lu bytes of PCM data recorded unchanged\n", (unsigned long)length);
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    static BYTE data[DATA_BYTES];
    wchar_t folder[MAX_PATH], wavePath[MAX_PATH], outputPath[MAX_PATH];
    size_t length = 0;
    int result;
    if (argc > 1) {
        StringCchCopyW(folder, MAX_PATH, argv[1]);
    } else if (!GetTempPathW(MAX_PATH, folder)) {
        return Fail("finding the temp folder", HRESULT_FROM_WIN32(GetLastError()));
    }
    if (SUCCEEDED(StringCchLengthW(folder, MAX_PATH, &length)) && length > 0 &&
        folder[length - 1] == L'\\') {
        folder[length - 1] = 0;
    }
    if (FAILED(StringCchPrintfW(wavePath, MAX_PATH, L"%ls\\record-wave.wav", folder)) ||
        FAILED(StringCchPrintfW(outputPath, MAX_PATH, L"%ls\\record-wave.pcm", folder))) {
        return Fail("naming the files", E_INVALIDARG);
    }
    if (!WriteWave(wavePath, data)) {
        return Fail("writing the WAV file", HRESULT_FROM_WIN32(GetLastError()));
    }
    if (FAILED(CoInitialize(NULL))) {
        return Fail("starting COM", E_FAIL);
    }
    result = Record(wavePath, outputPath);
    CoUninitialize();
    return result != 0 ? result : CheckRecording(outputPath, data);
}
