/*
 * Keeps the results of one table and turns them into printed medians. The runs call Add once per
 * row and repetition; Rate, Ratio and FlushedRatio then derive figures from the stored cells on
 * demand, and Print gathers them over the repetitions. A rate of 0 is the common mark for a run
 * that failed or never took place, and the later steps test for exactly that value. Ratios compare
 * runs of the same repetition, so Row::WritePieces has to be added before a ratio means anything.
 */
#include "tools/bench/bench_table.h"

#include <algorithm>

namespace {

// These rows copy into memory and write no file, so Print shows a dash in their flushed column.
bool IsCopyRow(Row row) {
    return row == Row::RingCopy || row == Row::RingCopySignalled;
}

} // namespace

// The values come by copy, so sorting leaves the caller's order alone. For 3, 1, 2 and 10 the
// middle pair after sorting is 2 and 3, which gives 2.5.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

ResultTable::ResultTable(std::string title, long sampleSize, int repetitions)
    : title(std::move(title)), sampleSize(sampleSize), repetitions(repetitions),
      cells(size_t(kRowCount) * size_t(repetitions)) {}

const ResultTable::Cell& ResultTable::At(Row row, int repetition) const {
    // With 5 repetitions, Row::VXDump (5) in repetition 2 is cell 5 * 5 + 2 = 27 of 50. Add
    // computes the same index and must change together with this one.
    return cells[size_t(row) * size_t(repetitions) + size_t(repetition)];
}

void ResultTable::Add(Row row, int repetition, const RowResult& result, LONGLONG bytes) {
    Cell& cell = cells[size_t(row) * size_t(repetitions) + size_t(repetition)];
    cell.ran = true;
    cell.result = result;
    cell.bytes = bytes;
}

double ResultTable::Rate(Row row, int repetition) const {
    const Cell& cell = At(row, repetition);
    // Decimal megabytes: 256 MiB are 268435456 bytes, so a run of 0.5 s gives about 537 MB/s.
    return cell.ran && cell.result.failure.empty() && cell.result.seconds > 0
               ? double(cell.bytes) / 1e6 / cell.result.seconds
               : 0;
}

double ResultTable::Ratio(Row row, int repetition) const {
    // The reference comes from the same repetition, so a slow moment of the machine weighs on both
    // sides of the division. 900 MB/s against 1200 MB/s gives 0.75.
    const double reference = Rate(Row::WritePieces, repetition);
    return reference > 0 ? Rate(row, repetition) / reference : 0;
}

double ResultTable::FlushedRatio(Row row, int repetition) const {
    const Cell& cell = At(row, repetition);
    const Cell& reference = At(Row::WritePieces, repetition);
    if (Rate(row, repetition) == 0 || Rate(Row::WritePieces, repetition) == 0 ||
        cell.result.flushedSeconds <= 0) {
        return 0;
    }
    // The factor of 1e6 would cancel out, so plain bytes per second are enough. For equal bytes, 2
    // s against the reference's 1 s gives 0.5.
    return (double(cell.bytes) / cell.result.flushedSeconds) /
           (double(reference.bytes) / reference.result.flushedSeconds);
}

bool ResultTable::Failed() const {
    // Cells that never ran do not count as failures here.
    return std::any_of(cells.begin(), cells.end(),
                       [](const Cell& cell) { return cell.ran && !cell.result.failure.empty(); });
}

std::string ResultTable::Label(Row row) const {
    switch (row) {
    case Row::RingCopy:
        return "memcpy into 2 MiB ring";
    case Row::RingCopySignalled:
        return "memcpy + SetEvent";
    case Row::WritePieces:
        return "WriteFile 128 KiB";
    case Row::WriteSamples:
        return "WriteFile " + SizeText(sampleSize);
    case Row::FileWriter:
        return "runtime's file writer";
    case Row::VXDump:
        return "VXDump";
    case Row::FileWriterPerSample:
        return "file writer, GetBuffer each";
    case Row::VXDumpPerSample:
        return "VXDump, GetBuffer each";
    case Row::FileWriterPaced:
        return "file writer, paced 50%";
    case Row::VXDumpPaced:
        return "VXDump, paced 50%";
    }
    return "";
}

void ResultTable::Print(std::FILE* out) const {
    std::fprintf(out, "%s, %s samples\n", title.c_str(), SizeText(sampleSize).c_str());
    std::fprintf(out, "%-26s %9s %23s %8s %26s\n", "", "", "ratio to WriteFile 128K", "",
                 "time per call (us)");
    // The group titles above span these columns: 23 is 8 + 1 + 14, and 26 is three columns of 8
    // with two spaces.
    std::fprintf(out, "%-26s %9s %8s %14s %8s %8s %8s %8s\n", "row", "MB/s", "median", "min-max",
                 "flushed", "p50", "p99", "max");
    for (int r = 0; r < kRowCount; ++r) {
        const Row row = Row(r);
        std::vector<double> rates, ratios, flushed, p50, p99;
        double worst = 0;
        bool timed = false;
        for (int i = 0; i < repetitions; ++i) {
            // A repetition without a rate is left out of the medians instead of pulling them
            // towards 0.
            if (Rate(row, i) == 0) {
                continue;
            }
            const RowResult& result = At(row, i).result;
            rates.push_back(Rate(row, i));
            ratios.push_back(Ratio(row, i));
            flushed.push_back(FlushedRatio(row, i));
            if (result.timedCalls) {
                timed = true;
                p50.push_back(result.calls.p50);
                p99.push_back(result.calls.p99);
                // The p50 and p99 columns are medians over the repetitions, but this one is the
                // longest call of them all.
                worst = std::max(worst, result.calls.max);
            }
        }
        // Leaving here also keeps the minimum and maximum below from being read out of an empty
        // list.
        if (rates.empty()) {
            std::fprintf(out, "%-26s %9s\n", Label(row).c_str(), "failed");
            continue;
        }
        const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        char range[32], flushedText[16] = "-";
        std::snprintf(range, sizeof range, "%.2f-%.2f", *low, *high);
        if (!IsCopyRow(row)) {
            std::snprintf(flushedText, sizeof flushedText, "%.2f", Median(flushed));
        }
        std::fprintf(out, "%-26s %9.0f %8.2f %14s %8s", Label(row).c_str(), Median(rates),
                     Median(ratios), range, flushedText);
        if (timed) {
            std::fprintf(out, " %8.1f %8.1f %8.1f\n", Median(p50), Median(p99), worst);
        } else {
            std::fprintf(out, " %8s %8s %8s\n", "-", "-", "-");
        }
    }
    // Goes through the cells again, because a row with a median can still have failed in some
    // repetitions.
    for (int r = 0; r < kRowCount; ++r) {
        for (int i = 0; i < repetitions; ++i) {
            const Cell& cell = At(Row(r), i);
            if (cell.ran && !cell.result.failure.empty()) {
                std::fprintf(out, "  FAILED %s, repetition %d: %s\n", Label(Row(r)).c_str(), i + 1,
                             cell.result.failure.c_str());
            }
        }
    }
    std::fprintf(out, "\n");
}
