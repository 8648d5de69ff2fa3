/*
 * Turns a finished run into the summary on stdout, the verdict and the exit code. A run that could
 * not complete is only reported on stderr. Otherwise Report first narrows a copy of the options to
 * what VXDump was really given, after an interruption or a parser that delivered less than the
 * file holds. The expected totals and the checks of file and callbacks all work from that copy, so
 * it must be settled before any of them runs. The problems they find are gathered and printed
 * together, and they decide the exit code.
 */
#include "tools/record/recorder.h"

#include "tools/record/failed_output.h"
#include "tools/record/text.h"

#include <cstdio>
#include <map>

namespace {

// Pads the label to 17 columns so that the values line up; a longer label pushes its value to the
// right.
void Line(const char* label, const std::string& value) {
    std::printf("  %-17s %s\n", label, value.c_str());
}

// Joins the names in order of first appearance and gives repeats as a count: a, b, a becomes "a
// x2, b". The map alone would sort them, so the order is kept in a separate list.
std::string Counted(const std::vector<std::string>& names) {
    std::map<std::string, int> counts;
    std::vector<std::string> order;
    for (const std::string& name : names) {
        // The count is 0 only at a name's first appearance, so each name enters the order once.
        if (counts[name]++ == 0) {
            order.push_back(name);
        }
    }
    std::string text;
    for (const std::string& name : order) {
        text += (text.empty() ? "" : ", ") + name;
        if (counts[name] > 1) {
            text += " x" + std::to_string(counts[name]);
        }
    }
    return text.empty() ? "none" : text;
}

// End codes reach the buffer callback and the file only; the other callbacks get none.
bool EndCodesDelivered(const RecordOptions& options) {
    return options.endCodes &&
           (options.mode == OutputMode::File || options.mode == OutputMode::BufferCallback);
}

std::string Describe(const RecordOptions& options) {
    std::string text = OutputModeName(options.mode);
    if (options.mode == OutputMode::File) {
        // Append is named ahead of WAV, so a run with both set reads as an append. A size limit of
        // 0 means none and is not shown.
        text += options.append ? ", append" : options.wav ? ", new WAV file" : ", new";
        if (options.sizeLimit) {
            text += ", size limit " + std::to_string(options.sizeLimit);
        }
    }
    text += options.framed ? ", framed" : "";
    text += EndCodesDelivered(options) ? ", end codes" : "";
    return text;
}

int CountNotices(const std::vector<Notice>& notices, UINT message) {
    int count = 0;
    for (const Notice& notice : notices) {
        count += notice.message == message;
    }
    return count;
}

// The checks beyond the content: counters and notices.
std::vector<std::string> CheckFileRun(const RecordingRun& run, const ExpectedTotals& totals) {
    // Collects every mismatch instead of stopping at the first, since one failed write can show in
    // the counter, the notices and CloseFile at once.
    std::vector<std::string> problems;
    // Compares with the bytes queued, not with those that reached the file: pieces refused by a
    // size limit still count here.
    if (std::uint64_t(run.bytesWritten) != totals.delivered) {
        problems.push_back("GetBytesWritten says " + std::to_string(run.bytesWritten) + ", " +
                           CountOf(totals.delivered, "byte") + " queued");
    }
    int sizeLimitNotices = CountNotices(run.notices, NoticeWindow::sizeLimitMessage);
    // The notice is due once or not at all, so a second one fails the check just as a missing one
    // does.
    if (sizeLimitNotices != (totals.sizeLimitNotice ? 1 : 0)) {
        problems.push_back(CountOf(std::uint64_t(sizeLimitNotices), "size-limit notice") +
                           " came, " + (totals.sizeLimitNotice ? "1 was" : "none was") + " due");
    }
    // The graph's event and CloseFile's answer tell of a failed write without the notices.
    const bool toldByTheGraph = FAILED(run.errorAbort) && run.errorAbort == run.closeFile;
    // Both sources must carry the same failure code to be told as one problem. If they differ,
    // CloseFile's answer is reported by itself below.
    if (toldByTheGraph) {
        problems.push_back("writes failed: " + ResultText(run.closeFile) +
                           " (EC_ERRORABORT, and CloseFile answered it)");
    } else if (run.closeFile != S_OK) {
        problems.push_back("CloseFile answered " + ResultText(run.closeFile));
    }
    // Checked apart from the codes above, so a failed write may be listed twice, once with its
    // code and once as the module's notice.
    if (CountNotices(run.notices, NoticeWindow::writeErrorMessage) ||
        CountNotices(run.notices, NoticeWindow::failureMessage)) {
        problems.push_back("the module reported a failed write");
    }
    return problems;
}

// Gives the size as text, or the reason it cannot be read, so that a missing file still gets its
// line in the summary.
std::string FileSizeText(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return "cannot be read: " + ResultText(HRESULT_FROM_WIN32(GetLastError()));
    }
    // The size comes in two 32-bit halves; the high one is widened before the shift, so a high
    // half of 1 and a low half of 0 give 4294967296 bytes.
    return CountOf(std::uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow, "byte");
}

} // namespace

RecorderExit Report(const RecordOptions& given, const RecordingRun& run) {
    // Nothing is checked for a run that did not complete: the reason goes to stderr and the run's
    // own exit code is passed on.
    if (run.failureExit != exitPassed) {
        std::fprintf(stderr, "vxdump-record: %s\n", run.failure.c_str());
        if (!run.outputNote.empty()) {
            std::fprintf(stderr, "vxdump-record: %s\n", run.outputNote.c_str());
        }
        return run.failureExit;
    }
    RecordOptions options = given;
    // With --demux: what the file holds for the parser's stream, when the parser delivered less.
    std::uint64_t heldByTheFile = 0;
    // Takes precedence over the parser's shortfall, so an interrupted run never ends with
    // exitParserShort.
    if (run.interrupted) {
        // The check covers what VXDump was given before the stop.
        options.deliveredSamples = run.samples;
        options.deliveredBytes = std::uint64_t(run.bytesWritten);
    } else if (options.demux) {
        // Counted before `deliveredBytes` is set, so this is the full amount the input holds. If
        // it holds 1000 bytes and 900 arrived, the check is made against 900 and `heldByTheFile`
        // keeps the 1000 for the verdict.
        std::uint64_t held = CountExpected(options).delivered;
        if (std::uint64_t(run.bytesWritten) < held) {
            // The check covers what the parser delivered; the verdict names the parser.
            heldByTheFile = held;
            options.deliveredBytes = std::uint64_t(run.bytesWritten);
        }
    }
    std::printf("VXDump recording%s\n", run.interrupted ? " (interrupted)" : "");
    Line("input",
         (options.input.empty() ? "generated MPEG-like stream" : Utf8(options.shownInput)) + ", " +
             CountOf(run.totalBytes, "byte") + (options.demux ? " of " + run.streamKind : ""));
    if (options.demux) {
        Line("parser", run.parserName + ", output pin " + std::to_string(options.stream) + " \"" +
                           run.pinName + "\"");
        if (!run.passedOver.empty()) {
            Line("passed over", run.passedOver);
        }
    }
    Line("output", Utf8(options.shownOutput) + " (" + Describe(options) + ")");
    if (options.endCodes && !EndCodesDelivered(options)) {
        Line("end codes", std::string("none: they go only to the buffer callback and the file, "
                                      "not to the ") +
                              OutputModeName(options.mode));
    }
    // Behind a parser only the module's count says what it took.
    std::uint64_t taken = options.demux ? std::uint64_t(run.bytesWritten) : run.offered;
    if (run.interrupted) {
        Line("interrupted", "the stream was stopped after " + ByteSize(taken) + " of " +
                                ByteSize(run.totalBytes) + "; the check covers what VXDump took");
    }

    if (!options.demux) {
        Line("bytes offered",
             CountOf(run.offered, "byte") + " in " + CountOf(run.samples, "sample"));
    }
    Line("GetBytesWritten",
         std::to_string(run.bytesWritten) +
             (options.mode == OutputMode::File ? "" : " (no file in callback mode)"));
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f s, ", run.seconds);
    Line("wall time", seconds + Throughput(taken, run.seconds));
    if (options.mode != OutputMode::File) {
        Line("callback calls",
             std::to_string(run.calls.size()) + ", " + CountOf(run.callbackBytes, "byte") + ", " +
                 CountOf(std::uint64_t(run.endOfStreamCalls), "end-of-stream notice"));
    }
    std::vector<std::string> noticeNames;
    for (const Notice& notice : run.notices) {
        noticeNames.push_back(notice.name);
    }
    Line("module notices", Counted(noticeNames));
    Line("graph events", Counted(run.graphEvents));

    // Counted from the narrowed options, so the totals below may be smaller than the input.
    ExpectedTotals totals = CountExpected(options);
    if (options.mode == OutputMode::File) {
        // The file's own size: on a full disk it falls short of what was due.
        Line("in the file", FileSizeText(options.output) +
                                (run.prior.size ? ", " + std::to_string(run.prior.size) +
                                                      (options.wav ? " of them the WAV header"
                                                                   : " of them from before")
                                                : ""));
    }
    if (options.sizeLimit) {
        Line("size limit", std::to_string(options.sizeLimit) + " bytes, counted from the " +
                               "opening of the file; the writer refuses whole pieces of " +
                               std::to_string(writerPiece) + " bytes once they would pass it: " +
                               std::to_string(totals.written) + " of the " +
                               std::to_string(totals.delivered) + " bytes queued are in the file");
    }
    std::vector<std::string> problems;
    // Runs in every output mode, callback modes included; the checks that differ by mode follow.
    if (CheckResult content = VerifyOutputFile(options, run.prior, run.trailer); !content.passed) {
        problems.push_back(content.problem);
    }
    if (options.mode == OutputMode::File) {
        // The counters and notices are held to the expected totals only in file mode; in a
        // callback mode the recorded calls are checked instead.
        for (std::string& problem : CheckFileRun(run, totals)) {
            problems.push_back(std::move(problem));
        }
    } else if (CheckResult calls = VerifyCallbackCalls(options, run.calls); !calls.passed) {
        problems.push_back(calls.problem);
    }
    // A run that fails names what became of its output, as a run that cannot complete does.
    auto settleOutput = [&] {
        // Is told whether the output existed before the run, and its note is printed only when
        // there is one. The calls come after the check lines, so the note follows the verdict.
        std::string note =
            SettleFailedOutput(options.output, options.shownOutput, run.outputExisted);
        if (!note.empty()) {
            Line("output file", note);
        }
    };
    // Has to come before the test for a pass: the check was narrowed to what the parser delivered,
    // so a shortfall leaves no problem and would otherwise be reported as passed. With any other
    // problem the run fails as a failed check.
    if (problems.empty() && heldByTheFile) {
        Line("check", "the runtime's " + run.parserName + " delivered " +
                          std::to_string(run.bytesWritten) + " of the " +
                          CountOf(heldByTheFile, "byte") + " of the " + run.streamKind +
                          " that the input holds; the output holds all it delivered");
        settleOutput();
        return exitParserShort;
    }
    if (problems.empty()) {
        // Bytes from before the run are named apart from those due, as the WAV header or as what
        // an appended file already held.
        Line("check",
             "passed: the output holds the " + CountOf(totals.written, "byte") + " due" +
                 (run.interrupted ? " for what VXDump took before the interruption" : "") +
                 (run.prior.size ? " after the " + std::to_string(run.prior.size) +
                                       (options.wav ? "-byte WAV header" : " it held before")
                                 : ""));
        // Even when the check passes, an interrupted run returns its own code, so that a calling
        // script does not take it for a complete recording.
        return run.interrupted ? exitInterrupted : exitPassed;
    }
    // Each problem gets its own line, and all of them share one exit code.
    for (const std::string& problem : problems) {
        Line("check", "FAILED: " + problem);
    }
    settleOutput();
    return exitCheckFailed;
}
