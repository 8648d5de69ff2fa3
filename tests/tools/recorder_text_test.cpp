// The recorder's error texts: every code it reports comes with words, and no placeholder of the
// system's text is left unfilled.
#include "tools/record/text.h"

#include <dshow.h>
#include <gtest/gtest.h>

namespace {

// `shown` is searched for as a substring, so an entry such as "(Access denied" without its closing
// bracket leaves the rest of the system's wording open.
struct ResultTextCase {
    const char* name;
    HRESULT result;
    const wchar_t* insert;
    const char* shown;
};

// HRESULT_FROM_WIN32 puts the error number in the low 16 bits under 0x8007, so
// ERROR_ACCESS_DENIED, which is 5, must show as 0x80070005.
const ResultTextCase resultTextCases[] = {
    {"ClassNotRegistered", REGDB_E_CLASSNOTREG, L"", "0x80040154 (Class not registered.)"},
    {"InsertFilled", HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), L"Z:\\m.ax", "Z:\\m.ax"},
    {"RuntimeCode", VFW_E_CANNOT_CONNECT, L"", "0x80040217 (No combination"},
    {"SystemCode", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), L"", "0x80070005 (Access denied"},
};

// googletest finds this overload by the argument's type and prints the row's name instead of its
// raw bytes.
void PrintTo(const ResultTextCase& row, std::ostream* out) {
    *out << row.name;
}

class RecorderResultText : public testing::TestWithParam<ResultTextCase> {};

TEST_P(RecorderResultText, NamesTheCodeInWords) {
    std::string text = ResultText(GetParam().result, GetParam().insert);
    EXPECT_NE(text.find(GetParam().shown), std::string::npos) << text;
    EXPECT_EQ(text.find('%'), std::string::npos) << text;
    EXPECT_EQ(text.find("no description"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Codes, RecorderResultText, testing::ValuesIn(resultTextCases),
                         [](const testing::TestParamInfo<ResultTextCase>& info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the table and hold only letters and digits.
                             return std::string(info.param.name);
                         });

// Counts and sizes read as English: the noun agrees with the count, and sizes below a mebibyte
// are given in bytes.
struct FigureCase {
    const char* name;
    // Computed while the table is initialised, before any test runs; the test body only compares
    // the two strings.
    std::string text;
    const char* expected;
};

// The sizes sit around the change of unit: 1048575 is one byte short of a mebibyte, while 3 << 20
// | 1 << 19 is 3145728 + 524288 = 3670016 bytes, or 3.5 times 1048576.
const FigureCase figureCases[] = {
    {"OneSample", CountOf(1, "sample"), "1 sample"},
    {"NoSamples", CountOf(0, "sample"), "0 samples"},
    {"OneNotice", CountOf(1, "end-of-stream notice"), "1 end-of-stream notice"},
    {"TwoNotices", CountOf(2, "end-of-stream notice"), "2 end-of-stream notices"},
    {"NoBytes", ByteSize(0), "0 bytes"},
    {"OneByte", ByteSize(1), "1 byte"},
    {"BelowAMebibyte", ByteSize(1048575), "1048575 bytes"},
    {"Mebibytes", ByteSize(3 << 20 | 1 << 19), "3.5 MiB"},
};

void PrintTo(const FigureCase& row, std::ostream* out) {
    *out << row.name;
}

class RecorderFigureText : public testing::TestWithParam<FigureCase> {};

TEST_P(RecorderFigureText, ReadsAsEnglish) {
    EXPECT_EQ(GetParam().text, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Figures, RecorderFigureText, testing::ValuesIn(figureCases),
                         [](const testing::TestParamInfo<FigureCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
