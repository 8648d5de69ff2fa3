// The scenarios of the sweep, each what a host does with the module, in two passes: the first
// meets the injected failure, the second does the same work on the same objects with none.
#include "include/vxdump.h"
#include "tests/support/build_path.h"
#include "tests/support/loaded_module.h"
#include "tests/support/recording_page_site.h"
#include "tests/support/registration.h"
#include "tests/support/scratch.h"
#include "tests/sweep/sweep_run.h"
#include "tools/common/graph.h"
#include "tools/common/push_source.h"

#include <dshow.h>
#include <ocidl.h>
#include <wrl/client.h>

#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;
using Bytes = std::vector<BYTE>;

namespace {

const LoadedModule& Module() {
    static const LoadedModule module = LoadModule(BuildFile(VXDUMP_MODULE_FILE));
    return module;
}

// Repeatable bytes that differ by seed, so that a lost, repeated or swapped payload shows in a
// comparison. The sum is shifted and cut to 8 bits: seed 1 begins 17 >> 3 = 2, 148 >> 3 = 18, 279
// >> 3 = 34, and seed 2 begins 34 >> 3 = 4.
Bytes Pattern(size_t length, unsigned seed) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = BYTE((i * 131 + seed * 17) >> 3);
    }
    return bytes;
}

// Payloads of more than one writer piece, so that the writer meets several writes; each fits
// the source's buffers of 64 KiB.
const std::vector<Bytes>& Payloads() {
    static const std::vector<Bytes> payloads = {Pattern(60'000, 1), Pattern(60'000, 2),
                                                Pattern(60'000, 3), Pattern(3, 4)};
    return payloads;
}
Bytes Concatenated(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Takes the class object straight from the loaded module, so the filter needs no registration.
// Without a factory its result is returned and `filter` is left as it was.
HRESULT CreateFilter(ComPtr<IBaseFilter>& filter) {
    ComPtr<IClassFactory> factory;
    HRESULT hr = SweepClassObject(CLSID_VXDump, IID_PPV_ARGS(&factory));
    return SUCCEEDED(hr) ? factory->CreateInstance(nullptr, IID_PPV_ARGS(&filter)) : hr;
}

// A filter of the module behind the test push source in the runtime's graph; the source takes
// the allocator that the filter's pin offers.
struct Graph {
    // The && chain stops at the first failed step, so `filter` and `pin` are not used before they
    // are set. Callers must look at `ok` first, since after a failure either may be null.
    explicit Graph(SweepRun& run) {
        ok = run.Step("create the filter", CreateFilter(filter)) &&
             run.Step("find its pin", filter->FindPin(L"Input", &pin)) &&
             run.Step("add the source", graph.AddFilter(source->Filter(), L"Source")) &&
             run.Step("add the filter", graph.AddFilter(filter.Get(), L"Dump")) &&
             run.Step("connect", graph.ConnectDirect(source->OutputPin(), pin.Get()));
    }
    // Pause, Run, the payloads, the end of the stream and Stop; false when a step failed.
    bool Stream(SweepRun& run) {
        bool streamed = run.Step("Pause", graph.Pause()) && run.Step("Run", graph.Run());
        for (const Bytes& payload : Payloads()) {
            PushSample sample;
            sample.bytes = payload;
            streamed = streamed && run.Step("Receive", source->Deliver(sample));
        }
        streamed = streamed && run.Step("end of stream", source->DeliverEndOfStream());
        // Stop stands first so that it is called after a failed step as well; with `streamed` in
        // front, the graph could be left paused or running.
        return run.Step("Stop", graph.Stop()) && streamed;
    }

    TestGraph graph;
    ComPtr<PushSource> source = PushSource::Create();
    ComPtr<IBaseFilter> filter;
    ComPtr<IPin> pin;
    bool ok = false;
};

// The pointers live inside the loop, so the first pass releases its objects before Recover and the
// second makes new ones. The page is tried even when the filter could not be made.
void CreateAndDestroy(SweepRun& run) {
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            run.Recover();
        }
        ComPtr<IBaseFilter> filter;
        ComPtr<IUnknown> page;
        ComPtr<IClassFactory> pages;
        if (run.Step("create the filter", CreateFilter(filter))) {
            ComPtr<IUnknown> each;
            for (REFIID iid : {IID_IFileSinkFilter, IID_IVXDumpDispatch, IID_IVXDumpDispatch2,
                               IID_IVXDumpDispatch3, IID_IVXDumpDispatch4, IID_IVXDumpDispatch5,
                               IID_ISpecifyPropertyPages, IID_IMediaSeeking}) {
                run.Step("ask for an interface", filter->QueryInterface(iid, &each));
            }
            ComPtr<IEnumPins> pins;
            ComPtr<IPin> pin;
            if (run.Step("enumerate the pins", filter->EnumPins(&pins))) {
                // Next answers S_FALSE, a success code, when it has fewer pins than asked for, so
                // the result is compared with S_OK.
                run.ExpectDone(pins->Next(1, &pin, nullptr) == S_OK && pin, "a pin to enumerate");
            }
        }
        if (run.Step("the page's factory",
                     SweepClassObject(CLSID_VXDumpPropertyPage, IID_PPV_ARGS(&pages)))) {
            run.Step("create the page", pages->CreateInstance(nullptr, IID_PPV_ARGS(&page)));
        }
    }
}

// The module's registration in the registry view of its own side.
bool Registered() {
    // A process can load only a module of its own pointer size, so this program's size tells the
    // module's view: 8 bytes mean the 64-bit one, 4 the 32-bit one.
    const REGSAM ownView = sizeof(void*) == 8 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    return KeyExists(ClassKey(CLSID_VXDump), ownView) &&
           KeyExists(ClassKey(CLSID_VXDumpPropertyPage), ownView) &&
           KeyExists(L"TypeLib\\" + GuidText(LIBID_VXDumpLib), ownView);
}
// Not the opposite of Registered: with one class key left, both answer false. The type library is
// not looked at here.
bool Unregistered() {
    const REGSAM ownView = sizeof(void*) == 8 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    return !KeyExists(ClassKey(CLSID_VXDump), ownView) &&
           !KeyExists(ClassKey(CLSID_VXDumpPropertyPage), ownView);
}

void RegisterAndUnregister(SweepRun& run) {
    using Export = HRESULT(STDAPICALLTYPE*)();
    const auto registerServer =
        reinterpret_cast<Export>(GetProcAddress(SweepModule(), "DllRegisterServer"));
    const auto unregisterServer =
        reinterpret_cast<Export>(GetProcAddress(SweepModule(), "DllUnregisterServer"));
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            run.Recover();
        }
        if (run.Step("DllRegisterServer", registerServer())) {
            run.ExpectDone(Registered(), "the classes and the type library registered");
        }
        // What a failed registration left is removed by the unregistration, which must succeed
        // on a partial registration too.
        const bool failedBefore = run.PassFailed();
        // After a failed registration only the result of the unregistration counts; the registry
        // is not examined.
        if (run.Step("DllUnregisterServer", unregisterServer()) && !failedBefore) {
            run.ExpectDone(Unregistered(), "the classes removed");
        }
    }
}

// One graph serves both passes, so a failure while it is set up ends the scenario without a second
// pass. `scratch` is declared first to outlive the graph, whose filter may still have a file open
// in the folder.
void FileRun(SweepRun& run) {
    ScratchFolder scratch;
    Graph graph(run);
    if (!graph.ok) {
        return;
    }
    ComPtr<IFileSinkFilter> sink;
    ComPtr<IVXDumpDispatch> dispatch;
    ComPtr<IVXDumpDispatch3> counts;
    if (!run.Step("ask for the sink", graph.filter.As(&sink)) ||
        !run.Step("ask for the dispatch", graph.filter.As(&dispatch)) ||
        !run.Step("ask for the counts", graph.filter.As(&counts))) {
        return;
    }
    const Bytes appended = Pattern(5000, 9);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            run.Recover();
        }
        // Each pass has its own file, so that bytes left by a failed first pass cannot enter the
        // second comparison.
        const std::wstring file = scratch.File(pass == 0 ? L"first.bin" : L"second.bin");
        if (!run.Step("SetFileName", sink->SetFileName(file.c_str(), nullptr))) {
            continue;
        }
        // The result is not needed: a failed step is already recorded and mutes the checks below,
        // while CloseFile must be called in any case.
        graph.Stream(run);
        LONGLONG written = -1;
        run.Step("GetBytesWritten", counts->GetBytesWritten(&written));
        run.Step("AppendData",
                 dispatch->AppendData(const_cast<BYTE*>(appended.data()), int(appended.size())));
        run.Step("CloseFile", dispatch->CloseFile());
        std::vector<Bytes> all = Payloads();
        all.push_back(appended);
        // The count was taken before AppendData, so it must be 3 * 60,000 + 3 = 180,003. The file,
        // read after CloseFile, must hold 5,000 more: 185,003 bytes.
        run.ExpectDone(written == LONGLONG(Concatenated(Payloads()).size()),
                       "GetBytesWritten counts the stream");
        run.ExpectDone(ReadFileBytes(file) == Concatenated(all), "the file holds every byte");
    }
}

struct Received {
    Bytes bytes;
    int ends = 0;
};
// `context` is the Received given to SetBufferCallback. Bytes and end mark are recorded apart, so
// one call may carry both, and a length of 0 adds no bytes.
int __cdecl Receive(BYTE* data, int length, BOOL endOfStream, void* context) {
    auto* received = static_cast<Received*>(context);
    received->bytes.insert(received->bytes.end(), data, data + length);
    received->ends += endOfStream ? 1 : 0;
    return 1;
}

void CallbackRun(SweepRun& run) {
    Graph graph(run);
    ComPtr<IVXDumpDispatch4> callbacks;
    if (!graph.ok || !run.Step("ask for the callbacks", graph.filter.As(&callbacks))) {
        return;
    }
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            run.Recover();
        }
        Received received;
        if (!run.Step("SetBufferCallback", callbacks->SetBufferCallback(&received, Receive))) {
            continue;
        }
        graph.Stream(run);
        // `received` ends with this pass, so the filter must be told to drop its address before
        // then.
        run.Step("remove the callback", callbacks->SetBufferCallback(nullptr, nullptr));
        run.ExpectDone(received.bytes == Concatenated(Payloads()), "the callback had every byte");
        run.ExpectDone(received.ends == 1, "one end-of-stream call");
    }
}

// Connects with the pin's own allocator, commits it, streams, and connects again with buffers
// of another size, so that the allocator is decommitted and set up anew.
void Connection(SweepRun& run) {
    // The graph is built inside the loop, unlike in FileRun, so a failed set-up in the first pass
    // is still followed by a second pass, on a new graph.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            run.Recover();
        }
        Graph graph(run);
        ComPtr<IVXDumpDispatch4> callbacks;
        Received received;
        if (!graph.ok || !run.Step("ask for the callbacks", graph.filter.As(&callbacks)) ||
            !run.Step("SetBufferCallback", callbacks->SetBufferCallback(&received, Receive))) {
            continue;
        }
        const ALLOCATOR_PROPERTIES first = graph.source->ActualAllocatorProperties();
        bool streamed = graph.Stream(run);
        // IFilterGraph::Disconnect breaks only the side of the pin it is given, so both ends need
        // a call.
        run.Step("disconnect the source",
                 graph.graph.Graph()->Disconnect(graph.source->OutputPin()));
        run.Step("disconnect the filter", graph.graph.Graph()->Disconnect(graph.pin.Get()));
        // Larger than the source's usual 64 KiB, and set before connecting because that is when
        // the allocator is agreed on.
        graph.source->SetAllocatorRequest(6, 200'000);
        if (run.Step("connect again",
                     graph.graph.ConnectDirect(graph.source->OutputPin(), graph.pin.Get()))) {
            run.ExpectDone(graph.source->ActualAllocatorProperties().cbBuffer >= 200'000,
                           "the buffers of the new size");
            // Stream is called first so that it runs even if the first stream failed.
            streamed = graph.Stream(run) && streamed;
        }
        run.ExpectDone(first.cBuffers > 0, "the first allocator's buffers");
        // Both streams go to the same Received, so 2 * 180,003 = 360,006 bytes are due. If
        // connecting again failed, `streamed` may still be true, but that failed step already
        // mutes ExpectDone.
        run.ExpectDone(!streamed || received.bytes == Concatenated({Concatenated(Payloads()),
                                                                    Concatenated(Payloads())}),
                       "the callback had every byte of both connections");
        run.Step("remove the callback", callbacks->SetBufferCallback(nullptr, nullptr));
    }
}

// Page, filter and site are kept through both passes, so the second shows whether the same page
// still works after a failure. Nothing owns the parent window's handle, so both ways out must
// destroy it.
void PropertyPage(SweepRun& run) {
    HWND parent = CreateWindowExW(0, L"STATIC", L"page parent", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                                  nullptr, nullptr, nullptr, nullptr);
    ComPtr<IBaseFilter> filter;
    ComPtr<IClassFactory> pages;
    ComPtr<IPropertyPage> page;
    RecordingPageSite site;
    if (!run.Step("create the filter", CreateFilter(filter)) ||
        !run.Step("the page's factory",
                  SweepClassObject(CLSID_VXDumpPropertyPage, IID_PPV_ARGS(&pages))) ||
        !run.Step("create the page", pages->CreateInstance(nullptr, IID_PPV_ARGS(&page)))) {
        DestroyWindow(parent);
        return;
    }
    const RECT where = {0, 0, 300, 200};
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            run.Recover();
        }
        IUnknown* objects[] = {filter.Get()};
        if (run.Step("SetPageSite", page->SetPageSite(&site)) &&
            run.Step("SetObjects", page->SetObjects(1, objects))) {
            if (run.Step("Activate", page->Activate(parent, &where, FALSE))) {
                // #32770 is the system's window class for dialogs, so a child of that class shows
                // that the page made its window.
                run.ExpectDone(FindWindowExW(parent, nullptr, L"#32770", nullptr) != nullptr,
                               "the page's dialog");
                run.Step("Show", page->Show(SW_SHOW));
                run.Step("Apply", page->Apply());
                if (run.Step("Deactivate", page->Deactivate())) {
                    run.ExpectDone(!FindWindowExW(parent, nullptr, L"#32770", nullptr),
                                   "the page's dialog gone");
                }
            }
        }
        // These two run even after a failed step, so that the page is asked to drop filter and
        // site before the next pass gives them again.
        run.Step("let go of the objects", page->SetObjects(0, nullptr));
        run.Step("let go of the site", page->SetPageSite(nullptr));
    }
    // The page must be released before the count is read, since it may let go of the site only
    // when it is destroyed.
    page.Reset();
    run.ExpectDone(site.references == 1, "the page let go of the site");
    DestroyWindow(parent);
}

} // namespace

HMODULE SweepModule() {
    return Module().module;
}

HRESULT SweepClassObject(REFCLSID clsid, REFIID riid, void** object) {
    // Without the module's entry point the answer is E_UNEXPECTED, which fails the caller's step
    // instead of calling through a null pointer; `object` is then not written.
    return Module().getClassObject ? Module().getClassObject(clsid, riid, object) : E_UNEXPECTED;
}

const std::vector<SweepScenario>& SweepScenarios() {
    static const std::vector<SweepScenario> scenarios = {
        {"CreateAndDestroy", CreateAndDestroy},
        {"RegisterAndUnregister", RegisterAndUnregister},
        {"FileRun", FileRun},
        {"CallbackRun", CallbackRun},
        {"Connection", Connection},
        {"PropertyPage", PropertyPage},
    };
    return scenarios;
}
