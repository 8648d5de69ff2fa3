#include "tools/record/recorder.h"

#include "tools/record/text.h"

#include <cstdio>
#include <map>

namespace {

void Line(const char* label, const std::string& value) {
    std::printf("  %-17s %s\n", label, value.c_str());
}

std::string Counted(const std::vector<std::string>& names) {
    std::map<std::string, int> counts;
    std::vector<std::string> order;
    for (const std::string& name : names) {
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

std::string Describe(const RecordOptions& options) {
    std::string text = OutputModeName(options.mode);
    if (options.mode == OutputMode::File) {
        text += options.append ? ", append" : ", new";
        if (options.sizeLimit) {
            text += ", size limit " + std::to_string(options.sizeLimit);
        }
    }
    text += options.framed ? ", framed" : "";
    text += options.endCodes ? ", end codes" : "";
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
    std::vector<std::string> problems;
    if (std::uint64_t(run.bytesWritten) != totals.delivered) {
        problems.push_back("GetBytesWritten says " + std::to_string(run.bytesWritten) + ", " +
                           std::to_string(totals.delivered) + " bytes were queued");
    }
    int sizeLimitNotices = CountNotices(run.notices, NoticeWindow::sizeLimitMessage);
    if (sizeLimitNotices != (totals.sizeLimitNotice ? 1 : 0)) {
        problems.push_back(std::to_string(sizeLimitNotices) + " size-limit notices came, " +
                           (totals.sizeLimitNotice ? "1 was" : "none was") + " due");
    }
    if (run.closeFile != S_OK) {
        problems.push_back("CloseFile answered " + ResultText(run.closeFile));
    }
    if (CountNotices(run.notices, NoticeWindow::writeErrorMessage) ||
        CountNotices(run.notices, NoticeWindow::failureMessage)) {
        problems.push_back("the module reported a failed write");
    }
    return problems;
}

} // namespace

RecorderExit Report(const RecordOptions& options, const RecordingRun& run) {
    if (run.failureExit != exitPassed) {
        std::fprintf(stderr, "vxdump-record: %s\n", run.failure.c_str());
        return run.failureExit;
    }
    std::printf("VXDump recording\n");
    Line("input", (options.input.empty() ? "generated MPEG-like stream" : Utf8(options.input)) +
                      ", " + std::to_string(run.totalBytes) + " bytes");
    Line("output", Utf8(options.output) + " (" + Describe(options) + ")");

    Line("bytes offered",
         std::to_string(run.offered) + " in " + std::to_string(run.samples) + " samples");
    Line("GetBytesWritten",
         std::to_string(run.bytesWritten) +
             (options.mode == OutputMode::File ? "" : " (no file in callback mode)"));
    char speed[64];
    std::snprintf(speed, sizeof speed, "%.2f s, %.1f MB/s", run.seconds,
                  run.seconds > 0 ? double(run.offered) / 1e6 / run.seconds : 0.0);
    Line("wall time", speed);
    if (options.mode != OutputMode::File) {
        Line("callback calls", std::to_string(run.calls.size()) + ", " +
                                   std::to_string(run.callbackBytes) + " bytes, " +
                                   std::to_string(run.endOfStreamCalls) + " end-of-stream notices");
    }
    std::vector<std::string> noticeNames;
    for (const Notice& notice : run.notices) {
        noticeNames.push_back(notice.name);
    }
    Line("module notices", Counted(noticeNames));
    Line("graph events", Counted(run.graphEvents));

    ExpectedTotals totals = CountExpected(options);
    std::vector<std::string> problems;
    if (CheckResult content = VerifyOutputFile(options, run.prior); !content.passed) {
        problems.push_back(content.problem);
    }
    if (options.mode == OutputMode::File) {
        for (std::string& problem : CheckFileRun(run, totals)) {
            problems.push_back(std::move(problem));
        }
    } else if (CheckResult calls = VerifyCallbackCalls(options, run.calls); !calls.passed) {
        problems.push_back(calls.problem);
    }
    if (problems.empty()) {
        Line("check", "passed: the output holds the " + std::to_string(totals.written) +
                          " bytes due" +
                          (run.prior.size
                               ? " after the " + std::to_string(run.prior.size) + " it held before"
                               : ""));
        return exitPassed;
    }
    for (const std::string& problem : problems) {
        Line("check", "FAILED: " + problem);
    }
    return exitCheckFailed;
}
