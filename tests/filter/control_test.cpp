// The host's control methods: the file name and its limits, the copies handed out in task memory,
// null out-pointers, the error window, the open mode, callback mode that stays on, and a name
// replaced while other threads read it.
#include "tests/filter/dump_fixture.h"
#include "tests/support/dump_test_access.h"
#include "tests/filter/refused_allocation.h"
#include "tests/output/import_patch.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <ostream>
#include <thread>

VXDUMP_IMPORT_SLOT(CoTaskMemAlloc, 4);

namespace {

LPVOID WINAPI RefuseTaskMemory(SIZE_T) {
    return nullptr;
}

// Takes over the task memory that GetCurFile hands out, copies it and frees it. A null name
// becomes "(none)", so tests can compare it like a name, and CoTaskMemFree accepts the null.
std::wstring CurrentFile(IFileSinkFilter* sink) {
    LPOLESTR name = nullptr;
    EXPECT_EQ(sink->GetCurFile(&name, nullptr), S_OK);
    std::wstring copy = name ? name : L"(none)";
    CoTaskMemFree(name);
    return copy;
}

struct NameCase {
    const char* label;
    size_t length;
    HRESULT result;
    // Whether the new name takes the place of first.bin; the run state is expected to change only
    // together with it.
    bool replaces;
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.label;
}

class FileNameTest : public DumpTest, public testing::WithParamInterface<NameCase> {};

TEST_P(FileNameTest, IsTakenUpTo260CharactersAndSetsRunState1) {
    const NameCase& c = GetParam();
    ASSERT_EQ(sink->SetFileName(L"first.bin", nullptr), S_OK);
    // A value other than 1, so that a run state set to 1 can be told from one left alone.
    CDumpTestAccess::Stream(*dump).runState.store(3);
    // The prefix is three characters long, so 260 gives 257 times n and the whole name has exactly
    // the length of the case, the terminator not counted.
    const std::wstring name = L"Z:\\" + std::wstring(c.length - 3, L'n');

    // The code for 261 characters is a positive number, which FAILED() does not see as a failure;
    // a caller has to compare with S_OK.
    EXPECT_EQ(sink->SetFileName(name.c_str(), nullptr), c.result);
    EXPECT_EQ(CurrentFile(sink.Get()), c.replaces ? name : L"first.bin");
    EXPECT_EQ(CDumpTestAccess::Stream(*dump).runState.load(), c.replaces ? 1 : 3);
}

INSTANTIATE_TEST_SUITE_P(Lengths, FileNameTest,
                         testing::Values(NameCase{"260 characters", 260, S_OK, true},
                                         NameCase{"261 characters, plain Win32 code", 261,
                                                  ERROR_FILENAME_EXCED_RANGE, false}));

TEST_F(DumpTest, NameThatCannotBeCopiedLeavesNoNameAndTheRunStateAsItWas) {
    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    CDumpTestAccess::Stream(*dump).runState.store(3);
    const std::wstring name(100, L'n');
    {
        // The size of the name's copy with its terminator: (100 + 1) * 2 is 202 bytes.
        ScopedRefusedAllocation refused((name.size() + 1) * sizeof(WCHAR));
        EXPECT_EQ(sink->SetFileName(name.c_str(), nullptr), E_OUTOFMEMORY);
    }
    // The earlier name is gone as well, unlike after a name that is too long, which leaves the old
    // one in place.
    EXPECT_EQ(CurrentFile(sink.Get()), L"(none)");
    EXPECT_EQ(CDumpTestAccess::Stream(*dump).runState.load(), 3);
}

TEST_F(DumpTest, CurrentFileIsACopyInTaskMemoryWithAnEmptyMediaType) {
    AM_MEDIA_TYPE type;
    // Filled with nonzero bytes, so that the zeros found afterwards must have been written by the
    // call.
    memset(&type, 0xCD, sizeof type);
    // Any non-null pointer will do: it shows that the method itself stores the null, here and in
    // the refused allocation below.
    LPOLESTR name = reinterpret_cast<LPOLESTR>(this);
    EXPECT_EQ(sink->GetCurFile(&name, &type), S_OK);
    EXPECT_EQ(name, nullptr) << "no file named yet";
    const AM_MEDIA_TYPE empty{};
    EXPECT_EQ(memcmp(&type, &empty, sizeof type), 0);

    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    EXPECT_EQ(CurrentFile(sink.Get()), path);
    EXPECT_EQ(sink->SetFileName(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(sink->GetCurFile(nullptr, &type), E_POINTER);
    {
        ScopedImportPatch refused(&importSlot_CoTaskMemAlloc, RefuseTaskMemory);
        name = reinterpret_cast<LPOLESTR>(this);
        EXPECT_EQ(sink->GetCurFile(&name, nullptr), E_OUTOFMEMORY);
    }
    EXPECT_EQ(name, nullptr);
}

TEST_F(DumpTest, PropertyPagesAreTheOpenModePageInTaskMemory) {
    ComPtr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(filter.As(&pages), S_OK);
    CAUUID ids{};
    ASSERT_EQ(pages->GetPages(&ids), S_OK);
    ASSERT_EQ(ids.cElems, 1u);
    EXPECT_EQ(ids.pElems[0], CLSID_VXDumpPropertyPage);
    // The array belongs to the caller once GetPages has succeeded.
    CoTaskMemFree(ids.pElems);

    ScopedImportPatch refused(&importSlot_CoTaskMemAlloc, RefuseTaskMemory);
    ids = CAUUID{};
    EXPECT_EQ(pages->GetPages(&ids), E_OUTOFMEMORY);
    // The count is 1 even though there is no array, so a caller must go by the result before it
    // looks at the elements.
    EXPECT_EQ(ids.cElems, 1u);
    EXPECT_EQ(ids.pElems, nullptr);
}

TEST_F(DumpTest, GettersRefuseANullOutPointer) {
    ComPtr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(filter.As(&pages), S_OK);
    const std::function<HRESULT()> getters[] = {
        [&] { return dispatch2->GetOpenMode(nullptr); },
        [&] { return dispatch3->GetBytesWritten(nullptr); },
        [&] { return pages->GetPages(nullptr); },
    };
    for (const auto& get : getters) {
        EXPECT_EQ(get(), E_POINTER);
    }
}

TEST_F(DumpTest, ErrorWindowCannotBeSwitchedOffButItsIdIsAlwaysStored) {
    // An invented handle that is stored and compared but belongs to no window.
    const HWND window = reinterpret_cast<HWND>(0x1234);
    EXPECT_EQ(dispatch->SetErrorWindow(window, 5), S_OK);
    // The null window is refused, yet the id given with it replaces the 5 from the call before.
    EXPECT_EQ(dispatch->SetErrorWindow(nullptr, -7), E_FAIL);
    EXPECT_EQ(CDumpTestAccess::Settings(*dump).errorWindow.load(), window);
    EXPECT_EQ(CDumpTestAccess::Settings(*dump).errorId.load(), -7);
}

TEST_F(DumpTest, OpenModeIsStoredUnchecked) {
    LONG mode = 0;
    EXPECT_EQ(dispatch2->SetOpenMode(7), S_OK);
    EXPECT_EQ(dispatch2->GetOpenMode(&mode), S_OK);
    EXPECT_EQ(mode, 7);
}

TEST_F(DumpTest, NameReplacedWhileOtherThreadsReadItIsAlwaysOneWholeName) {
    const std::wstring first = scratch.File(L"first.bin");
    // The lengths differ widely, so a mix of one name's text with the other's length would equal
    // neither.
    const std::wstring second = scratch.File(L"a-much-longer-second-name-for-the-same-folder.bin");
    ASSERT_EQ(sink->SetFileName(first.c_str(), nullptr), S_OK);
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int i = 0; i < 20'000; ++i) {
            // Starts with the second name, as the first is already set, and then alternates, so
            // that each call is a real change.
            sink->SetFileName((i % 2 ? first : second).c_str(), nullptr);
        }
        done = true;
    });
    int torn = 0;
    while (!done) {
        const std::wstring seen = CurrentFile(sink.Get());
        // Adds 1 for a name that is neither of the two. "(none)" counts as well, so a moment
        // without a name during the replacement would also fail the test.
        torn += seen != first && seen != second;
        // Opening reads the name too.
        OpenFileOnly(*dump);
        dispatch->CloseFile();
    }
    host.join();
    EXPECT_EQ(torn, 0);
}

TEST_F(DumpGraphTest, RemovedCallbackLeavesCallbackModeOnSoNoFileIsOpened) {
    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    ASSERT_EQ(callbacks.Set(filter.Get(), Callback::Buffer), S_OK);
    // Passing false takes the callback out again, which leaves callback mode on with nobody to
    // call.
    ASSERT_EQ(callbacks.Set(filter.Get(), Callback::Buffer, false), S_OK);

    ASSERT_EQ(graph.Run(), S_OK);
    EXPECT_FALSE(dump->Output().Running());
    // The payload is accepted although it goes neither to a callback nor to the file.
    EXPECT_EQ(source->Deliver(Payload(Pattern(100, 1))), S_OK);
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_TRUE(callbacks.Calls().empty());
    EXPECT_FALSE(FileExists(path));
}

} // namespace
