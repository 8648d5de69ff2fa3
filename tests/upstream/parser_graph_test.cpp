// VXDump behind the runtime's own parsers, which take their buffers from the allocator that the
// downstream pin offers: File Source (Async) on a file that ffmpeg made, the parser, VXDump. The
// file must hold exactly what the parser's stream carries.
#include "include/vxdump.h"
#include "tests/support/build_path.h"
#include "tests/support/scratch.h"
#include "tests/upstream/offered_allocator.h"
#include "tests/upstream/riff_chunks.h"
#include "tools/common/com_scope.h"
#include "tools/common/graph.h"
#include "tools/common/vxdump_module.h"

#include <gtest/gtest.h>
#include <uuids.h>
#include <wrl/client.h>

#include <ostream>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// The runtime's WAVE parser; mingw-w64's headers lack its id.
constexpr CLSID WaveParserClassId = {
    0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};

// One parser with its input file and a function that works out the expected output from that
// file's bytes, so no separate reference file is needed.
struct ParserCase {
    const char* name;
    const char* file;
    // A pointer, as one id is a constant of this file and the other comes from the DirectShow
    // headers.
    const CLSID* parser;
    // What the parser's first output stream carries, from the file's bytes.
    std::vector<BYTE> (*expected)(const std::vector<BYTE>& file);
};

// The lambdas capture nothing, which lets them convert to the plain function pointer in
// ParserCase. For the WAVE file only the body of the data chunk is expected, without the RIFF
// headers.
const ParserCase kCases[] = {
    {"WaveParser", "tone.wav", &WaveParserClassId,
     [](const std::vector<BYTE>& file) { return RiffChunk(file, "data"); }},
    // An MPEG-1 audio file as ffmpeg writes it holds nothing but its frames.
    {"Mpeg1Splitter", "tone.mp2", &CLSID_MPEG1Splitter,
     [](const std::vector<BYTE>& file) { return file; }},
};

void PrintTo(const ParserCase& c, std::ostream* out) {
    *out << c.name;
}

std::wstring MediaFile(const char* name) {
    return BuildFile((std::string(VXDUMP_MEDIA_DIR) + "/" + name).c_str());
}

// A fatal failure in SetUp keeps the test body from running, so the body can rely on COM, the
// graph and the loaded module.
class ParserGraphTest : public testing::TestWithParam<ParserCase> {
protected:
    void SetUp() override {
        ASSERT_HRESULT_SUCCEEDED(com.Result());
        ASSERT_HRESULT_SUCCEEDED(graph.CreateResult());
        ASSERT_EQ(module.Load(BuildFile(VXDUMP_MODULE_FILE)), S_OK);
    }

    // Declared first and so destroyed last: COM must outlast the graph and the module.
    ComScope com;
    ScratchFolder scratch;
    TestGraph graph;
    VXDumpModule module;
};

TEST_P(ParserGraphTest, WritesTheParsedStreamByteForByteFromItsOwnAllocator) {
    const ParserCase& c = GetParam();
    const std::wstring input = MediaFile(c.file), output = scratch.File(L"out.bin");
    const std::vector<BYTE> expected = c.expected(ReadFileBytes(input));
    // Guards the comparison at the end: with an empty expectation, an empty output file would pass
    // as a match.
    ASSERT_GT(expected.size(), 10000u) << "the test medium is missing or unreadable";

    ComPtr<IBaseFilter> reader, parser, dump;
    ASSERT_HRESULT_SUCCEEDED(
        CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&reader)));
    ComPtr<IFileSourceFilter> source;
    ASSERT_HRESULT_SUCCEEDED(reader.As(&source));
    ASSERT_HRESULT_SUCCEEDED(source->Load(input.c_str(), nullptr));
    ASSERT_HRESULT_SUCCEEDED(
        CoCreateInstance(*c.parser, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&parser)));
    ASSERT_EQ(module.CreateFilter(&dump), S_OK);
    ComPtr<IFileSinkFilter> sink;
    ASSERT_HRESULT_SUCCEEDED(dump.As(&sink));
    // The file name is set before the graph runs, so that the first sample already has a file to
    // go to.
    ASSERT_EQ(sink->SetFileName(output.c_str(), nullptr), S_OK);
    ASSERT_HRESULT_SUCCEEDED(graph.AddFilter(reader.Get(), L"Reader"));
    ASSERT_HRESULT_SUCCEEDED(graph.AddFilter(parser.Get(), L"Parser"));
    ASSERT_HRESULT_SUCCEEDED(graph.AddFilter(dump.Get(), L"VXDump"));

    ComPtr<IPin> inputPin = FirstPin(dump.Get(), PINDIR_INPUT);
    // Has to be built while the pin is still unconnected, because it keeps the allocator offered
    // at this moment for Taken() to compare with later.
    OfferedAllocator allocator(inputPin.Get());
    ASSERT_EQ(allocator.OfferResult(), S_OK);

    ASSERT_HRESULT_SUCCEEDED(graph.ConnectDirect(FirstPin(reader.Get(), PINDIR_OUTPUT).Get(),
                                                 FirstPin(parser.Get(), PINDIR_INPUT).Get()));
    // The parser's output pin is looked up only after its input is connected, since a parser can
    // create its output pins once it has seen the file's format. The null check stops the test
    // before a missing pin is used.
    ComPtr<IPin> parsed = FirstPin(parser.Get(), PINDIR_OUTPUT);
    ASSERT_NE(parsed.Get(), nullptr);
    // Connected directly, so that no other filter is put between the parser and VXDump and the
    // allocator check is about these two pins alone.
    ASSERT_HRESULT_SUCCEEDED(graph.ConnectDirect(parsed.Get(), inputPin.Get()));
    EXPECT_TRUE(allocator.Taken()) << "the parser brought an allocator of its own";

    ASSERT_HRESULT_SUCCEEDED(graph.Run());
    // EXPECT rather than ASSERT: if completion does not come, the graph is still stopped and the
    // file closed.
    EXPECT_EQ(graph.WaitForComplete(20000), S_OK);
    ASSERT_HRESULT_SUCCEEDED(graph.Stop());
    ComPtr<IVXDumpDispatch> dispatch;
    ASSERT_HRESULT_SUCCEEDED(dump->QueryInterface(IID_IVXDumpDispatch, &dispatch));
    // The file is closed after the graph has stopped and before it is read, so that the comparison
    // sees the finished file.
    ASSERT_EQ(dispatch->CloseFile(), S_OK);

    const std::vector<BYTE> written = ReadFileBytes(output);
    EXPECT_EQ(written.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a mismatch prints this message and not both byte arrays;
    // the size check above already tells whether bytes are missing or extra.
    EXPECT_TRUE(written == expected) << "the output differs from the parsed stream";
}

INSTANTIATE_TEST_SUITE_P(RuntimeParsers, ParserGraphTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ParserCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
