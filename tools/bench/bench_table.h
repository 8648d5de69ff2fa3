#pragma once
// The rows of one table (one folder, one sample size) over all repetitions, and how they print.
#include "tools/bench/bench_row.h"

#include <cstdio>
#include <string>
#include <vector>

enum class Row {
    RingCopy,
    RingCopySignalled,
    WritePieces, // WriteFile of 128 KiB pieces: the reference of every ratio
    WriteSamples,
    FileWriter,
    VXDump,
    FileWriterPerSample, // a GetBuffer per sample, as a real upstream filter takes them
    VXDumpPerSample,
    FileWriterPaced,
    VXDumpPaced,
};
inline constexpr int kRowCount = int(Row::VXDumpPaced) + 1;

class ResultTable {
public:
    ResultTable(std::string title, long sampleSize, int repetitions);

    void Add(Row row, int repetition, const RowResult& result, LONGLONG bytes);
    // MB/s of one row in one repetition, 0 when it failed or has not run.
    double Rate(Row row, int repetition) const;
    // The row's rate over the reference's, in one repetition; 0 when either is missing.
    double Ratio(Row row, int repetition) const;
    bool Failed() const;

    // The table, then one line for every failed run.
    void Print(std::FILE* out) const;

private:
    struct Cell {
        bool ran = false;
        RowResult result;
        LONGLONG bytes = 0;
    };
    const Cell& At(Row row, int repetition) const;
    double FlushedRatio(Row row, int repetition) const;
    std::string Label(Row row) const;

    std::string title;
    long sampleSize;
    int repetitions;
    std::vector<Cell> cells; // row by row, each with one cell per repetition
};

// The middle of the values (the mean of the two middle ones for an even count), 0 for none.
double Median(std::vector<double> values);
