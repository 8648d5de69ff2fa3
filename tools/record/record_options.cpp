/*
 * Turns the recorder's command line into a RecordOptions, or into a message saying why it cannot.
 * A single pass over the arguments fills the fields, sharing a read position, the value written
 * after "=" and the first error, which ends the pass. Rules that involve several options are
 * checked only after the pass, so the order of the arguments does not matter. Numbers go through
 * one size parser and one range check before they are narrowed or shifted. The usage text and the
 * display names of the output modes are kept here too.
 */
#include "tools/record/record_options.h"

#include "tools/record/text.h"

#include <cwctype>
#include <limits>

namespace {

struct ModeName {
    const wchar_t* name;
    OutputMode mode;
};

// OutputMode::File has no entry: it is the default and is selected by leaving --callback out. The
// error message in Callback and the usage text spell these names out by hand, so a new entry needs
// both changed.
constexpr ModeName callbackNames[] = {
    {L"buffer", OutputMode::BufferCallback},
    {L"timed", OutputMode::TimedCallback},
    {L"sample", OutputMode::SampleCallback},
    {L"flagged", OutputMode::FlaggedCallback},
};

// Both bounds are inclusive and in bytes. The upper one, 67108864, fits the 32-bit sampleSize
// field and the long that the recorder passes to the allocator.
constexpr std::uint64_t maxSampleSize = 64ull << 20;
constexpr std::uint64_t minSampleSize = 16;
// Keeps the time of any position of a 64-bit stream within 64 bits.
constexpr std::uint64_t maxRate = 1ull << 40;
// Counted in MiB, so the later shift by 20 gives at most 2^40 bytes and cannot overflow.
constexpr std::uint64_t maxMib = 1 << 20;

// A decimal count with an optional binary suffix; nothing on overflow or stray characters.
std::optional<std::uint64_t> ParseSize(const std::wstring& text) {
    std::uint64_t value = 0;
    size_t i = 0;
    for (; i < text.size() && iswdigit(text[i]); ++i) {
        std::uint64_t digit = text[i] - L'0';
        // Tests before multiplying, since the unsigned product would wrap unnoticed.
        // 18446744073709551615 still passes; with a last digit of 6 the bound drops to
        // 1844674407370955160, one below the value so far, and the text is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    // At least one digit is required, so an empty text or a bare "K" is no number.
    if (i == 0) {
        return std::nullopt;
    }
    int shift = 0;
    // Exactly one character after the digits can be a suffix, in either case: "64k" gives 64 << 10
    // = 65536. "64KB" leaves two and is refused below; plain digits keep a shift of 0.
    if (i + 1 == text.size()) {
        switch (towupper(text[i])) {
        case L'K':
            shift = 10;
            break;
        case L'M':
            shift = 20;
            break;
        case L'G':
            shift = 30;
            break;
        default:
            return std::nullopt;
        }
    } else if (i != text.size()) {
        return std::nullopt;
    }
    // The suffix can overflow a count that fitted: 17179869183G passes, while 17179869184G would
    // be 2^64.
    if (value > (std::numeric_limits<std::uint64_t>::max() >> shift)) {
        return std::nullopt;
    }
    return value << shift;
}

// Serves one Parse call: the read position, the options and the error are never reset.
class Parser {
public:
    explicit Parser(const std::vector<std::wstring>& arguments) : arguments(arguments) {}

    ParsedOptions Parse() {
        bool mibGiven = false, framedGiven = false, streamGiven = false;
        while (error.empty() && next < arguments.size()) {
            std::wstring name = arguments[next++];
            // Without this reset, the value in "--output=a --append" would still be set at
            // --append, and Flag would refuse it.
            inlineValue.reset();
            // Splits at the first "=" only, so "--output=a=b" names the file "a=b". Arguments that
            // do not start with "--" stay whole and appear whole in the error message.
            if (size_t equals = name.find(L'='); name.rfind(L"--", 0) == 0 && equals != name.npos) {
                inlineValue = name.substr(equals + 1);
                name.resize(equals);
            }
            if (name == L"--help" || name == L"-h") {
                options.help = true;
            } else if (name == L"--input") {
                Text(name, options.input);
            } else if (name == L"--demux") {
                Flag(name, options.demux);
            } else if (name == L"--stream") {
                // The field defaults to 1, so an explicit "--stream 1" could not be told from no
                // option at all; CheckDemux needs the difference.
                streamGiven = true;
                if (auto stream = Count(name, 1, 64)) {
                    options.stream = unsigned(*stream);
                }
            } else if (name == L"--wav") {
                Flag(name, options.wav);
            } else if (name == L"--mib") {
                mibGiven = true;
                if (auto mib = Count(name, 1, maxMib)) {
                    // The suffix multiplies the count of MiB: "--mib 1K" is 1024 MiB, that is 1
                    // GiB.
                    options.generatedBytes = *mib << 20;
                }
            } else if (name == L"--sample-size") {
                shapedSamples = true;
                if (auto size = Count(name, minSampleSize, maxSampleSize)) {
                    options.sampleSize = std::uint32_t(*size);
                }
            } else if (name == L"--rate") {
                // The least rate is 1 because 0 in the field stands for an unpaced stream.
                if (auto rate = Count(name, 1, maxRate)) {
                    options.rate = *rate;
                }
            } else if (name == L"--sync-every") {
                // The upper bound makes the cast below lossless: 4G is 4294967296, one too many,
                // and is refused instead of wrapping to 0.
                if (auto every = Count(name, 1, std::numeric_limits<std::uint32_t>::max())) {
                    options.syncEvery = std::uint32_t(*every);
                }
            } else if (name == L"--output") {
                Text(name, options.output);
            } else if (name == L"--append") {
                Flag(name, options.append);
            } else if (name == L"--size-limit") {
                // The recorder hands the limit to the module as a signed LONGLONG, hence the
                // signed maximum. Zero is refused because it means no limit in the field.
                if (auto limit = Count(name, 1, std::numeric_limits<std::int64_t>::max())) {
                    options.sizeLimit = *limit;
                }
            } else if (name == L"--end-codes") {
                Flag(name, options.endCodes);
            } else if (name == L"--callback") {
                Callback(name);
            } else if (name == L"--framed") {
                framedGiven = true;
                Flag(name, options.framed);
            } else if (name == L"--registered") {
                Flag(name, options.registered);
            } else if (name == L"--module") {
                Text(name, options.modulePath);
            } else if (name.rfind(L"-", 0) == 0) {
                error = "unknown option " + Utf8(name);
            } else {
                error = "unexpected argument " + Utf8(name);
            }
        }
        // Help waives the combination rules, so "--wav --help" is no error, but an unknown option
        // or a bad value is still reported.
        if (error.empty() && !options.help) {
            CheckCombinations(mibGiven, framedGiven);
            CheckDemux(streamGiven);
        }
        // After an error the options are only partly filled; the caller must look at the error
        // first.
        return {options, error};
    }

private:
    // Prefers the value after "=", which may be empty, and otherwise consumes the next argument
    // whatever it looks like: "--output --append" names a file "--append". Nothing is returned
    // only when the arguments have run out, and the error is then set.
    std::optional<std::wstring> Value(const std::wstring& name) {
        if (inlineValue) {
            return inlineValue;
        }
        if (next == arguments.size()) {
            error = Utf8(name) + " needs a value";
            return std::nullopt;
        }
        return arguments[next++];
    }

    void Text(const std::wstring& name, std::wstring& field) {
        if (auto value = Value(name)) {
            // An empty name must not reach the field, where it would mean the generated stream for
            // --input or the default module for --module.
            if (value->empty()) {
                error = Utf8(name) + " needs a file name";
            } else {
                field = *value;
            }
        }
    }

    std::optional<std::uint64_t> Count(const std::wstring& name, std::uint64_t least,
                                       std::uint64_t most) {
        auto value = Value(name);
        if (!value) {
            return std::nullopt;
        }
        auto count = ParseSize(*value);
        // The bounds apply after the suffix has been multiplied in, and the message shows them as
        // plain numbers: "--sample-size 8" is told 16 to 67108864.
        if (!count || *count < least || *count > most) {
            error = Utf8(name) + " takes a number from " + std::to_string(least) + " to " +
                    std::to_string(most) + ", not \"" + Utf8(*value) + "\"";
            return std::nullopt;
        }
        return count;
    }

    // Never consumes the next argument, so the "yes" in "--append yes" returns to the loop and is
    // refused there as unexpected.
    void Flag(const std::wstring& name, bool& field) {
        if (inlineValue) {
            error = Utf8(name) + " takes no value";
        } else {
            field = true;
        }
    }

    void Callback(const std::wstring& name) {
        auto value = Value(name);
        if (!value) {
            return;
        }
        // The match is exact and case-sensitive. If --callback is repeated, the last kind wins.
        for (const ModeName& known : callbackNames) {
            if (*value == known.name) {
                options.mode = known.mode;
                return;
            }
        }
        error = "--callback takes buffer, timed, sample or flagged, not \"" + Utf8(*value) + "\"";
    }

    // Reports the first conflict it finds. It takes mibGiven because generatedBytes has a default
    // of 64 MiB and cannot show whether the option was used.
    void CheckCombinations(bool mibGiven, bool framedGiven) {
        bool callback = options.mode != OutputMode::File;
        if (mibGiven && !options.input.empty()) {
            error = "--mib sizes the generated stream and cannot be used with --input";
        } else if (framedGiven && options.mode != OutputMode::BufferCallback) {
            error = "--framed applies to the buffer callback only: add --callback buffer";
        } else if (callback && options.append) {
            error = "--append is the module's open mode and does not apply with --callback";
        } else if (callback && options.sizeLimit) {
            error = "--size-limit applies to the module's file and not with --callback";
        }
    }

    // The parser decides the samples: the options that shape or route the push source's samples
    // do not apply.
    void CheckDemux(bool streamGiven) {
        // Keeps a message from CheckCombinations from being overwritten.
        if (!error.empty()) {
            return;
        }
        if (!options.demux) {
            if (streamGiven) {
                error = "--stream picks a parser's output pin: add --demux";
            } else if (options.wav) {
                error = "--wav makes a WAV file of a parser's PCM stream: add --demux";
            }
            // The rules below concern runs with --demux only.
            return;
        }
        if (options.input.empty()) {
            error = "--demux needs --input FILE";
        } else if (options.mode != OutputMode::File) {
            error = "--demux records the module's file and not with --callback";
        } else if (options.endCodes) {
            error = "--end-codes applies to MPEG video and not with --demux";
        } else if (options.wav && (options.append || options.sizeLimit)) {
            // The recorder itself writes the header first and lets VXDump append the samples
            // behind it, then fills in the sizes from the module's byte count.
            error = "--wav writes a new WAV file whose header counts every sample: not with "
                    "--append or --size-limit";
        } else if (options.rate || options.syncEvery || shapedSamples) {
            error = "--rate, --sync-every and --sample-size shape the push source's samples; "
                    "with --demux the parser makes them";
        }
    }

    // A reference, so the caller's vector must outlive the parser.
    const std::vector<std::wstring>& arguments;
    size_t next = 0;
    // Unset means no "=" was given; set but empty means nothing followed it, as in "--output=".
    std::optional<std::wstring> inlineValue;
    // Needed because sampleSize defaults to 64K, whereas an unused rate is 0 and an unused
    // syncEvery is unset.
    bool shapedSamples = false; // --sample-size given
    RecordOptions options;
    std::string error;
};

} // namespace

ParsedOptions ParseRecordOptions(const std::vector<std::wstring>& arguments) {
    return Parser(arguments).Parse();
}

const char* OutputModeName(OutputMode mode) {
    switch (mode) {
    case OutputMode::File:
        return "file";
    case OutputMode::BufferCallback:
        return "buffer callback";
    case OutputMode::TimedCallback:
        return "timed callback";
    case OutputMode::SampleCallback:
        return "sample callback";
    case OutputMode::FlaggedCallback:
        return "flagged callback";
    }
    // Reached only by a value that is none of the enumerators, such as one made by a cast.
    return "?";
}

const char* RecordUsage() {
    // A raw string: line breaks and indentation are printed as they stand. The defaults and ranges
    // are typed in by hand, so a change to the constants above or to the defaults in RecordOptions
    // must be repeated here.
    return R"(usage: vxdump-record [OPTIONS]
Streams bytes through a filter graph of the runtime (a push source into VXDump), then checks
that the output holds exactly what must have been written.

Input:
  --input FILE         push FILE's bytes, a new sample at every MPEG sequence header
                       (00 00 01 B3), none longer than --sample-size
  --demux              with --input: read FILE with the runtime's File Source (Async) and
                       the parser it finds for it, and record the parser's first output
                       (WAV: the data chunk; MPEG audio: the frames; AVI: the stream's
                       chunks; MPEG-1 system stream: the stream's packet payloads); FILE
                       of up to 1 GiB, which the check reads whole
  --stream N           with --demux: the parser's Nth output pin instead
  --wav                with --demux, for a PCM stream: the output becomes a playable WAV
                       file, the header from the connection's format, the samples as
                       VXDump recorded them, the sizes filled in at the end
  --mib N              without --input: a generated MPEG-like stream of N MiB (default 64)
  --sample-size BYTES  the largest sample (default 64K; 16 to 64M)
  --rate BYTES         bytes per second: samples carry the start and stop times of their
                       position at this rate and are sent no faster (default: as fast as
                       the sink takes them, without time stamps)
  --sync-every N       every Nth sample is a sync point (default: the samples that begin
                       with a sequence header)
Output:
  --output FILE        the output file (default recording.bin)
  --append             open mode 2: write after what FILE holds
  --size-limit BYTES   the module's size limit; its notice is shown when it comes
  --end-codes          an MPEG sequence end code (00 00 01 B7) before every repeated
                       sequence header
  --callback KIND      buffer, timed, sample or flagged: the recorder writes what that
                       callback receives to FILE instead of the module writing it
  --framed             with --callback buffer: 90 kHz time-and-length records
Module:
  --module FILE        the module file to load (default: VXDump.ax beside the recorder)
  --registered         create VXDump by class id from the registry instead
  --x86                (./vxdump-record only) run the 32-bit recorder of build-x86/ with
                       the 32-bit module
  --help               this text

Sizes take a K, M or G suffix (binary multiples: KiB, MiB, GiB), and so are the sizes
shown. Ctrl-C stops the recording: VXDump finishes the file and the recorder checks what
it accepted. Ctrl-C while the graph is built or started, or while a stop or the file's
close does not complete, ends the run at once, naming the phase; a call into the graph
that does not return within 20 s ends it with exit code 8, naming the filter that hangs.
Exit codes: 0 output verified, 1 verification failed, 2 bad argument, 3 input cannot be
read, 4 output cannot be opened, 5 module, graph or stream failure (also: the parser
offers no type that carries the stream as it is), 6 input --demux cannot check (of no kind
it knows, or over 1 GiB), 7 no parser of the runtime takes the input (an MPEG-1 system
stream where the runtime cannot split one), 8 a call into the graph hung, 9 the parser
delivered less than the input holds (all of it recorded), 130 interrupted (what was
accepted verified, or the phase named).
)";
}
