#pragma once
// The rows that bound the sinks from below and above without a graph: the streaming thread's copy
// into a ring, that copy with one event signalled per sample, and plain synchronous writes.
#include "tools/bench/bench_row.h"

// Copies each sample into a 2 MiB ring, signalling an event after each copy when signalEach.
RowResult CopyIntoRing(const RunShape& shape, const StreamPattern& pattern, bool signalEach);

// Writes the stream to a new file at `path` with one synchronous WriteFile per `piece` bytes,
// timing each call, then flushes it and leaves it for CheckOutput.
RowResult WritePiecesUnchecked(const RunShape& shape, const StreamPattern& pattern,
                               const std::wstring& path, long piece);
// The same, checking the file.
RowResult WriteInPieces(const RunShape& shape, const StreamPattern& pattern,
                        const std::wstring& path, long piece);
