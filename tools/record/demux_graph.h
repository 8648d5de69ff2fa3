#pragma once
// The upstream half of a --demux recording, all of it the runtime's own filters: File Source
// (Async) on the input, then the parser: the first of the runtime's own parser for the kind of
// input (the WAVE parser, the MPEG-1 splitter, the AVI splitter) and, after it, the filters the
// filter mapper offers for the source's media types, whose chosen output pin carries the stream
// as it is in the file (a splitter that decodes MPEG audio to PCM does not). Each filter is
// tried once, also when the mapper offers the kind's own parser. That pin is connected to VXDump
// with the type that does.
#include "tools/record/bounded_call.h"
#include "tools/record/stream_content.h"

#include <windows.h>
#include <dshow.h>

#include <string>

struct DemuxGraph {
    std::string parserName; // the parser's friendly name
    std::string pinName;    // the output pin that feeds VXDump
    std::string passedOver; // the filters tried before it (or in vain), and why each did not serve
    std::string failure;    // why the graph could not be built; empty on success
    bool fileRefused = false; // with a failure: no parser of the runtime takes the input at all
    HRESULT result = S_OK;    // the failing call's result
    // A connection that did not return: Ctrl-C came, or the bound passed. `phase` says which
    // connection, `culprit` the filter that keeps it from returning.
    CallOutcome::End end = CallOutcome::End::Returned;
    std::string phase, culprit;
};

// Adds the source and the parser to `graph`, which already holds `dump`, and connects the
// parser's `stream`th output pin (from 1) to dump's input pin; `dumpName` names dump in messages.
// Each connection is bounded (bounded_call.h).
DemuxGraph BuildDemuxGraph(IGraphBuilder* graph, const std::wstring& input,
                           const StreamContent& content, unsigned stream, IBaseFilter* dump,
                           const std::string& dumpName);
