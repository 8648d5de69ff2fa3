#include "tools/record/demux_graph.h"

#include "tools/common/graph.h"
#include "tools/record/text.h"

#include <wrl/client.h>

#include <algorithm>
#include <cstring>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// Bounds the loops over a pin's proposals, so that an enumerator without an end cannot hang the
// program.
constexpr ULONG mostTypes = 16;

struct Candidate {
    ComPtr<IBaseFilter> filter;
    std::string name;
};

// Frees a type that IEnumMediaTypes::Next allocated and left to the caller. The format block and
// pUnk go first, since they are reached through the structure.
void FreeType(AM_MEDIA_TYPE* type) {
    CoTaskMemFree(type->pbFormat);
    if (type->pUnk) {
        type->pUnk->Release();
    }
    CoTaskMemFree(type);
}

// Keeps the filter's own pin order, because the stream number is used as an index into this list.
// A filter that cannot list its pins gives an empty one.
std::vector<ComPtr<IPin>> OutputPins(IBaseFilter* filter) {
    std::vector<ComPtr<IPin>> outputs;
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins))) {
        return outputs;
    }
    ComPtr<IPin> pin;
    // ReleaseAndGetAddressOf drops the previous pin before Next overwrites the pointer; the copies
    // in `outputs` hold references of their own.
    while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT) {
            outputs.push_back(pin);
        }
    }
    return outputs;
}

// The major type and subtype of every media type the pin proposes.
std::vector<GUID> ProposedTypes(IPin* pin) {
    // A flat list of major type, subtype, major type, subtype, the layout EnumMatchingFilters
    // takes. Three types make six GUIDs, hence the limit of twice mostTypes.
    std::vector<GUID> pairs;
    ComPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(&types))) {
        return pairs;
    }
    AM_MEDIA_TYPE* type = nullptr;
    while (pairs.size() < 2 * mostTypes && types->Next(1, &type, nullptr) == S_OK) {
        pairs.push_back(type->majortype);
        pairs.push_back(type->subtype);
        FreeType(type);
    }
    return pairs;
}

// A connection of the graph, bounded.
CallOutcome ConnectBounded(IGraphBuilder* graph, IPin* output, IPin* input,
                           const AM_MEDIA_TYPE* type) {
    return CallBounded([graph = ComPtr<IGraphBuilder>(graph), output = ComPtr<IPin>(output),
                        input = ComPtr<IPin>(input),
                        type] { return graph->ConnectDirect(output.Get(), input.Get(), type); },
                       0);
}

// Connects the pin to `input` with the first type it proposes that carries the content as it is.
// `refusals` gathers why each other type does not, where the type says.
CallOutcome ConnectAsIs(IGraphBuilder* graph, IPin* output, IPin* input,
                        const StreamContent& content, std::string& refusals) {
    ComPtr<IEnumMediaTypes> types;
    CallOutcome outcome;
    outcome.result = output->EnumMediaTypes(&types);
    if (FAILED(outcome.result)) {
        return outcome;
    }
    outcome.result = VFW_E_NO_ACCEPTABLE_TYPES;
    AM_MEDIA_TYPE* type = nullptr;
    for (ULONG proposed = 0; outcome.Returned() && FAILED(outcome.result) && proposed < mostTypes &&
                             types->Next(1, &type, nullptr) == S_OK;
         ++proposed) {
        std::string why;
        if (CarriesAsIs(*type, content, why)) {
            // The type lives until the call returns: an abandoned call keeps it.
            outcome = ConnectBounded(graph, output, input, type);
            if (!outcome.Returned()) {
                return outcome;
            }
        } else if (!why.empty() && refusals.find(why) == std::string::npos) {
            refusals += (refusals.empty() ? "" : "; ") + why;
        }
        FreeType(type);
    }
    return outcome;
}

std::string FriendlyName(IMoniker* moniker) {
    ComPtr<IPropertyBag> bag;
    VARIANT name;
    // Initialised up front so that VariantClear is valid even when Read is never reached.
    VariantInit(&name);
    std::string text = "unnamed filter";
    if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, &bag)) &&
        SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR) {
        text = Utf8(name.bstrVal);
    }
    VariantClear(&name);
    return text;
}

std::string PinName(IPin* pin) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) {
        return "?";
    }
    // QueryPinInfo returns the filter with a reference added, which the caller has to release.
    if (info.pFilter) {
        info.pFilter->Release();
    }
    return Utf8(info.achName);
}

// The name the class is registered under.
std::string RegisteredName(const CLSID& id) {
    // A GUID in braces takes 38 characters and a terminator, so 40 are enough.
    wchar_t text[40];
    StringFromGUID2(id, text, 40);
    std::wstring key = std::wstring(L"CLSID\\") + text;
    wchar_t name[256];
    // The size is in bytes, 512 here, not in characters. A name that does not fit makes the call
    // fail, and the class id's text is used instead.
    DWORD size = sizeof name;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, name,
                     &size) != ERROR_SUCCESS) {
        return Utf8(text);
    }
    return Utf8(name);
}

CLSID ClassOf(IBaseFilter* filter) {
    // Stays GUID_NULL if the filter gives no class id, so the comparison in Candidates does not
    // mistake it for the content's parser.
    CLSID id = GUID_NULL;
    filter->GetClassID(&id);
    return id;
}

class Builder {
public:
    Builder(IGraphBuilder* graph, const StreamContent& content, DemuxGraph& result,
            const std::string& dumpName)
        : graph(graph), content(content), result(result), dumpName(dumpName) {}

    bool AddSource(const std::wstring& input) {
        ComPtr<IFileSourceFilter> file;
        // The chain stops at its first failing step, so Check leaves that step's text and code in
        // the result.
        if (!Check(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_PPV_ARGS(&source)),
                   "creating File Source (Async)") ||
            !Check(graph->AddFilter(source.Get(), L"File Source"), "adding the file source") ||
            !Check(source.As(&file), "IFileSourceFilter") ||
            !Check(file->Load(input.c_str(), nullptr), "the file source cannot load the input")) {
            return false;
        }
        // Looked up after Load, since File Source (Async) shows its output pin only once it has a
        // file.
        sourcePin = FirstPin(source.Get(), PINDIR_OUTPUT);
        // FirstPin reports a missing pin as null, so it is turned into an HRESULT for Check.
        return Check(sourcePin ? S_OK : VFW_E_NOT_FOUND, "the file source's output pin");
    }

    // The runtime's own parser for the content first, then the mapper's other filters for the
    // source's types, best merit first, as the graph builder tries them.
    std::vector<Candidate> Candidates() {
        std::vector<Candidate> candidates;
        Candidate own{nullptr, RegisteredName(content.parser)};
        if (SUCCEEDED(CoCreateInstance(content.parser, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_PPV_ARGS(&own.filter)))) {
            candidates.push_back(std::move(own));
        }
        ComPtr<IFilterMapper2> mapper;
        std::vector<GUID> types = ProposedTypes(sourcePin.Get());
        ComPtr<IEnumMoniker> found;
        if (SUCCEEDED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_PPV_ARGS(&mapper))) &&
            SUCCEEDED(mapper->EnumMatchingFilters(
                &found, 0, TRUE, MERIT_DO_NOT_USE + 1, TRUE, DWORD(types.size() / 2), types.data(),
                nullptr, nullptr, FALSE, FALSE, 0, nullptr, nullptr, nullptr)) &&
            found) {
            ComPtr<IMoniker> moniker;
            while (found->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
                Candidate candidate{nullptr, FriendlyName(moniker.Get())};
                if (SUCCEEDED(
                        moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&candidate.filter))) &&
                    ClassOf(candidate.filter.Get()) != content.parser) {
                    candidates.push_back(std::move(candidate));
                }
            }
        }
        return candidates;
    }

    bool Connect(unsigned stream, IBaseFilter* dump) {
        ComPtr<IPin> input = FirstPin(dump, PINDIR_INPUT);
        if (!Check(input ? S_OK : VFW_E_NOT_FOUND, "VXDump's input pin")) {
            return false;
        }
        std::string tried;
        for (Candidate& candidate : Candidates()) {
            std::string why = Try(candidate, stream, input.Get());
            if (result.end != CallOutcome::End::Returned) {
                return false;
            }
            if (why.empty()) {
                result.parserName = candidate.name;
                result.passedOver = tried;
                return true;
            }
            tried += (tried.empty() ? "" : "; ") + candidate.name + ": " + why;
            graph->RemoveFilter(candidate.filter.Get());
        }
        result.fileRefused = !parserTookFile;
        result.passedOver = tried;
        result.failure = "no parser of the runtime carries stream " + std::to_string(stream) +
                         " as it is in the file (" + (tried.empty() ? "none found" : tried) + ")";
        result.result = VFW_E_CANNOT_CONNECT;
        return false;
    }

private:
    // Empty when the candidate parses the input and its pin now feeds VXDump.
    std::string Try(const Candidate& candidate, unsigned stream, IPin* input) {
        ComPtr<IPin> parserInput = FirstPin(candidate.filter.Get(), PINDIR_INPUT);
        if (!parserInput) {
            return "no input pin";
        }
        HRESULT hr = graph->AddFilter(candidate.filter.Get(), Wide(candidate.name).c_str());
        if (SUCCEEDED(hr)) {
            CallOutcome taken = ConnectBounded(graph, sourcePin.Get(), parserInput.Get(), nullptr);
            if (!taken.Returned()) {
                Stuck(taken.end, "connecting File Source (Async) to the " + candidate.name,
                      "the " + candidate.name);
                return {};
            }
            hr = taken.result;
        }
        if (FAILED(hr)) {
            return "does not take the file, " + ResultText(hr);
        }
        parserTookFile = true;
        std::vector<ComPtr<IPin>> outputs = OutputPins(candidate.filter.Get());
        if (stream > outputs.size()) {
            return std::to_string(outputs.size()) + " output pin" +
                   (outputs.size() == 1 ? "" : "s");
        }
        IPin* output = outputs[stream - 1].Get();
        std::string refusals;
        CallOutcome connected = ConnectAsIs(graph, output, input, content, refusals);
        if (!connected.Returned()) {
            Stuck(connected.end,
                  "connecting the " + candidate.name + "'s pin " + PinName(output) + " to " +
                      dumpName,
                  "the " + candidate.name + " or " + dumpName);
            return {};
        }
        if (FAILED(connected.result)) {
            return "offers no type that carries the " + content.kind + " as they are" +
                   (refusals.empty() ? "" : " (it " + refusals + ")") + ", " +
                   ResultText(connected.result);
        }
        result.pinName = PinName(output);
        return {};
    }

    // Writes to the result only on failure, so a step that succeeds does not disturb what is
    // there.
    bool Check(HRESULT hr, const char* what) {
        if (FAILED(hr)) {
            result.failure = what;
            result.result = hr;
        }
        return SUCCEEDED(hr);
    }

    void Stuck(CallOutcome::End end, std::string phase, std::string culprit) {
        result.end = end;
        result.phase = std::move(phase);
        result.culprit = std::move(culprit);
    }

    IGraphBuilder* graph;
    const StreamContent& content;
    DemuxGraph& result;
    ComPtr<IBaseFilter> source;
    ComPtr<IPin> sourcePin;
    bool parserTookFile = false;
    const std::string& dumpName;
};

} // namespace

DemuxGraph BuildDemuxGraph(IGraphBuilder* graph, const std::wstring& input,
                           const StreamContent& content, unsigned stream, IBaseFilter* dump,
                           const std::string& dumpName) {
    DemuxGraph result;
    Builder builder(graph, content, result, dumpName);
    if (builder.AddSource(input)) {
        builder.Connect(stream, dump);
    }
    return result;
}
