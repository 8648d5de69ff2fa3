#pragma once
// The recorder's command line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where the stream goes: the module's own file, or one of its four callbacks, whose data the
// recorder writes to the output file itself.
enum class OutputMode { File, BufferCallback, TimedCallback, SampleCallback, FlaggedCallback };

struct RecordOptions {
    std::wstring input;  // empty: the generated stream
    bool demux = false;  // the input through the runtime's file source and parser
    unsigned stream = 1; // with demux: the parser's output pin, from 1
    bool wav = false;    // with demux: a WAV file around the PCM stream
    std::uint64_t generatedBytes = 64ull << 20; // --mib
    std::uint32_t sampleSize = 64 << 10;        // largest sample
    std::uint64_t rate = 0;                     // bytes per second; 0: unpaced, no time stamps
    std::optional<std::uint32_t> syncEvery;     // none: samples that begin with a sequence header
    std::wstring output = L"recording.bin";
    bool append = false;
    std::uint64_t sizeLimit = 0; // 0: none
    bool endCodes = false;
    OutputMode mode = OutputMode::File;
    bool framed = false;
    bool registered = false;
    std::wstring modulePath; // empty: VXDump.ax beside the recorder
    bool help = false;

    // The names as the user gave them, for messages; the fields above hold what is opened.
    std::wstring shownInput, shownOutput, shownModule;
    // Set after an interrupted run: the check covers what was delivered up to then, this many
    // samples of the push source or this many bytes of a parser's stream.
    std::optional<std::uint64_t> deliveredSamples, deliveredBytes;
};

struct ParsedOptions {
    RecordOptions options;
    std::string error; // empty when the arguments are valid
};

// Parses the arguments after the program name. Options take their value as the next argument
// or after "=", sizes may end in K, M or G (binary multiples).
ParsedOptions ParseRecordOptions(const std::vector<std::wstring>& arguments);

const char* RecordUsage();
const char* OutputModeName(OutputMode mode);
