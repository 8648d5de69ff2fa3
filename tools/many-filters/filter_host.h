#pragma once
// A host that records many streams in one process: N VXDump filters in one filter graph of the
// runtime, each fed through its input pin by a push source of the host's own, with no streaming
// thread per source: a few host threads deliver to the sources in turn, sample by sample. The
// host measures its address space at each stage, so that what a filter costs before it records,
// and while it does, reads straight off the differences.
#include "tools/bench/committed_memory.h"

#include <windows.h>

#include <string>
#include <vector>

class VXDumpModule;

struct HostPlan {
    int filters = 600;
    long sampleSize = 65536;
    LONGLONG samples = 32;  // per filter
    int feeders = 2;        // host threads that deliver
    bool callbacks = false; // a buffer callback per filter instead of a file
    std::wstring folder;    // where the files go
};

enum class Stage { Start, SourcesMade, FiltersMade, SetUp, Recording, Stopped, Count };

struct HostReport {
    AddressSpaceUse at[int(Stage::Count)];
    bool reached[int(Stage::Count)] = {};
    SIZE_T connectionBuffers = 0; // what every connection's allocator commits, all together
    int checked = 0;              // filters whose whole stream arrived, byte-exact in files
    std::string failure;          // the first thing that went wrong; empty when all worked
};

HostReport RunFilterHost(const HostPlan& plan, const VXDumpModule& module);

const char* StageName(Stage stage);
