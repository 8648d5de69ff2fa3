// The recorder's error texts: every code it reports comes with words, and no placeholder of the
// system's text is left unfilled.
#include "tools/record/text.h"

#include <dshow.h>
#include <gtest/gtest.h>

namespace {

struct ResultTextCase {
    const char* name;
    HRESULT result;
    const wchar_t* insert;
    const char* shown;
};

const ResultTextCase resultTextCases[] = {
    {"ClassNotRegistered", REGDB_E_CLASSNOTREG, L"", "0x80040154 (Class not registered.)"},
    {"InsertFilled", HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), L"Z:\\m.ax", "Z:\\m.ax"},
    {"RuntimeCode", VFW_E_CANNOT_CONNECT, L"", "0x80040217 (No combination"},
    {"SystemCode", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), L"", "0x80070005 (Access denied"},
};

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
                             return std::string(info.param.name);
                         });

} // namespace
