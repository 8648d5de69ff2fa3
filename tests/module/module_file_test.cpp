// The built module file itself: the image, its exports and imports, and its resources as the
// loader and the resource functions find them.
#include "tests/module/module_under_test.h"
#include "tests/support/scratch.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// The mingw-w64 runtime DLLs, which a Windows machine does not have.
const char* const runtimePrefixes[] = {"libgcc", "libstdc++", "libwinpthread"};

// An RVA counts from the image base, and a loaded module's HMODULE is that base, so this works on
// a mapped image only. Bytes read from disk need file offsets instead, as FileSections uses.
template <class T> const T* At(HMODULE module, DWORD rva) {
    return reinterpret_cast<const T*>(reinterpret_cast<const BYTE*>(module) + rva);
}

// The headers of an image of this program's own side, which alone it can load.
const IMAGE_NT_HEADERS* Headers(HMODULE module) {
    return At<IMAGE_NT_HEADERS>(module, At<IMAGE_DOS_HEADER>(module, 0)->e_lfanew);
}

#if defined(_WIN64)
const WORD ownMachine = IMAGE_FILE_MACHINE_AMD64;
#else
const WORD ownMachine = IMAGE_FILE_MACHINE_I386;
#endif

// On 32-bit the entries are __stdcall functions whose symbols carry decorated names
// (DllGetClassObject@12); hosts and regsvr32 look them up by the plain names.
TEST_F(ModuleTest, IsADllOfItsSideThatExportsTheFourEntriesByNameAndOrdinal) {
    const IMAGE_NT_HEADERS* headers = Headers(loaded.module);
    EXPECT_EQ(headers->FileHeader.Machine, ownMachine);
    // The expected constant follows the bitness of this test build, as ownMachine does.
    EXPECT_EQ(headers->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR_MAGIC);
    EXPECT_TRUE(headers->FileHeader.Characteristics & IMAGE_FILE_DLL);

    const IMAGE_DATA_DIRECTORY& directory =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(directory.VirtualAddress, 0u);
    const auto* exports = At<IMAGE_EXPORT_DIRECTORY>(loaded.module, directory.VirtualAddress);
    EXPECT_STREQ(At<char>(loaded.module, exports->Name), "VXDump.ax");
    EXPECT_EQ(exports->NumberOfFunctions, 4u);

    std::vector<std::pair<std::string, DWORD>> named;
    const DWORD* names = At<DWORD>(loaded.module, exports->AddressOfNames);
    const WORD* indexes = At<WORD>(loaded.module, exports->AddressOfNameOrdinals);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        // The ordinal table holds zero-based indexes into the function table, and adding Base
        // gives the public ordinal: with Base 1, index 0 is ordinal 1. The comparison below also
        // covers the order, since the name table of an image is sorted for the loader's binary
        // search.
        named.emplace_back(At<char>(loaded.module, names[i]), exports->Base + indexes[i]);
    }
    const std::vector<std::pair<std::string, DWORD>> expected = {{"DllCanUnloadNow", 1},
                                                                 {"DllGetClassObject", 2},
                                                                 {"DllRegisterServer", 3},
                                                                 {"DllUnregisterServer", 4}};
    EXPECT_EQ(named, expected);
    // The loader agrees: each ordinal leads to the entry of its name.
    for (const auto& [name, ordinal] : expected) {
        // MAKEINTRESOURCEA puts the number in the low word of an otherwise zero pointer, which
        // GetProcAddress takes as an ordinal and not as a name.
        EXPECT_EQ(GetProcAddress(loaded.module, MAKEINTRESOURCEA(ordinal)),
                  GetProcAddress(loaded.module, name.c_str()))
            << name;
    }
}

TEST_F(ModuleTest, ImportsOnlySystemDlls) {
    char systemFolder[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryA(systemFolder, MAX_PATH), 0u);
    const IMAGE_DATA_DIRECTORY& directory =
        Headers(loaded.module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    ASSERT_NE(directory.VirtualAddress, 0u);
    int count = 0;
    // The import table carries no count; an all-zero descriptor ends it, so a zero Name stops the
    // loop.
    for (const auto* entry = At<IMAGE_IMPORT_DESCRIPTOR>(loaded.module, directory.VirtualAddress);
         entry->Name != 0; ++entry, ++count) {
        std::string name = At<char>(loaded.module, entry->Name);
        SCOPED_TRACE("imports " + name);
        EXPECT_NE(GetFileAttributesA((std::string(systemFolder) + "\\" + name).c_str()),
                  INVALID_FILE_ATTRIBUTES);
        for (const char* prefix : runtimePrefixes) {
            // Comparing just the prefix, without case, catches each variant of a runtime DLL's
            // name, even on a machine whose system folder happens to hold a copy.
            EXPECT_NE(_strnicmp(name.c_str(), prefix, std::strlen(prefix)), 0);
        }
    }
    // Without this, a table with no entries would pass, because the loop would have checked
    // nothing.
    EXPECT_GT(count, 0);
    // Delay-loaded DLLs stand in a directory of their own that the loop does not see, so that
    // directory has to be absent.
    EXPECT_EQ(Headers(loaded.module)
                  ->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT]
                  .VirtualAddress,
              0u);
}

// The sections of a PE file on disk by name, long names read from the string table, each with
// its raw data.
std::map<std::string, std::vector<BYTE>> FileSections(const std::vector<BYTE>& file) {
    std::map<std::string, std::vector<BYTE>> sections;
    // A file too short for the first header, an empty one included, gives an empty map, so a
    // caller that looks for a section fails its own check.
    if (file.size() < sizeof(IMAGE_DOS_HEADER)) {
        return sections;
    }
    LONG headerAt = reinterpret_cast<const IMAGE_DOS_HEADER*>(file.data())->e_lfanew;
    IMAGE_FILE_HEADER header;
    // The DWORD stepped over is the PE signature. Copying the header out avoids relying on its
    // alignment in the buffer.
    std::memcpy(&header, file.data() + headerAt + sizeof(DWORD), sizeof(header));
    // The section table follows the optional header, whose size differs between 32-bit and 64-bit
    // images and is therefore taken from the file header.
    size_t tableAt = headerAt + sizeof(DWORD) + sizeof(header) + header.SizeOfOptionalHeader;
    // A COFF symbol record takes 18 bytes, and the string table starts right after the last
    // record.
    size_t stringsAt = header.PointerToSymbolTable + header.NumberOfSymbols * 18;
    for (WORD i = 0; i < header.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER section;
        std::memcpy(&section, file.data() + tableAt + i * sizeof(section), sizeof(section));
        // The name field is 8 bytes and has no terminator when the name fills it, hence the
        // bounded length.
        std::string name(reinterpret_cast<const char*>(section.Name),
                         strnlen(reinterpret_cast<const char*>(section.Name), 8));
        // A name longer than 8 bytes, such as .gnu_debuglink, is stored as a slash and a decimal
        // offset into the string table: "/4" means the text 4 bytes after the table's start. The
        // size test keeps a lone slash away from stoul, which throws when it finds no digits.
        if (name.size() > 1 && name[0] == '/') {
            size_t at = stringsAt + std::stoul(name.substr(1));
            name = at < file.size() ? reinterpret_cast<const char*>(file.data() + at) : "";
        }
        if (section.PointerToRawData + section.SizeOfRawData <= file.size()) {
            const BYTE* data = file.data() + section.PointerToRawData;
            // The raw size is rounded up to the file alignment, so the bytes can end in padding
            // that is not part of the content. If two sections share a name, the later one
            // replaces the earlier.
            sections[name].assign(data, data + section.SizeOfRawData);
        }
    }
    return sections;
}

// CRC-32 as the debug link records it (the reflected polynomial 0xEDB88320).
uint32_t DebugLinkCrc(const std::vector<BYTE>& data) {
    // The register starts as all ones and is inverted at the end, so empty data gives 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (BYTE byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            // Subtracting the low bit from 0 makes a mask: 1 gives 0xFFFFFFFF and 0 gives 0. The
            // polynomial is thus mixed in just when the bit shifted out is 1.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

// A debugger finds the module's debug information through its .gnu_debuglink section: the name
// of a file in the module's folder and that file's checksum.
TEST(ModuleFile, ShipsStrippedWithItsDebugInformationInTheFileItNames) {
    std::wstring path = ModulePath();
    auto sections = FileSections(ReadFileBytes(path));
    ASSERT_TRUE(sections.count(".text"));
    for (const auto& [name, data] : sections) {
        // Searching backwards from position 0 can match only at the start, so this rejects names
        // that begin with .debug but lets .gnu_debuglink through.
        EXPECT_NE(name.rfind(".debug", 0), 0u) << name;
    }
    ASSERT_TRUE(sections.count(".gnu_debuglink"));
    const std::vector<BYTE>& link = sections[".gnu_debuglink"];
    std::string debugName(reinterpret_cast<const char*>(link.data()),
                          strnlen(reinterpret_cast<const char*>(link.data()), link.size()));
    EXPECT_EQ(debugName, "VXDump.ax.debug");
    // The checksum follows the name's terminator at the next multiple of 4. The 15 characters of
    // the expected name give (15 + 1 + 3) & ~3 = 16, so the section needs at least 20 bytes.
    size_t crcAt = (debugName.size() + 1 + 3) & ~size_t{3};
    ASSERT_LE(crcAt + 4, link.size());
    uint32_t recordedCrc = 0;
    std::memcpy(&recordedCrc, link.data() + crcAt, 4);

    // Adding 1 keeps the trailing backslash in the folder part.
    std::wstring debugPath = path.substr(0, path.find_last_of(L'\\') + 1) +
                             std::wstring(debugName.begin(), debugName.end());
    std::vector<BYTE> debugFile = ReadFileBytes(debugPath);
    EXPECT_EQ(DebugLinkCrc(debugFile), recordedCrc);
    // A matching checksum shows only that the two files belong together, not that the second one
    // holds debug information.
    EXPECT_TRUE(FileSections(debugFile).count(".debug_info"));
}

TEST(ModuleVersion, NamesTheFilterModuleAndItsVersion) {
    std::wstring path = ModulePath();
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << GetLastError();
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The pointers that VerQueryValueW returns lead into info, which must outlive them.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // MAKELONG takes the low word first, so (3, 1) is 0x00010003, read as 1.3. With (3509, 0) for
    // the lower half, this is the 1.3.0.3509 of the strings below.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(3, 1));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(3509, 0));
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(3, 1));
    EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(3509, 0));
    // Only flags whose bit is set in the mask are valid, so the others are cleared before
    // comparing.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask,
              static_cast<DWORD>(VS_FF_PRERELEASE | VS_FF_PRIVATEBUILD));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    // The length is in bytes here, and two WORDs mean exactly one language and code page pair.
    // That pair, written in hex, names the 040904e4 block queried below.
    ASSERT_EQ(length, 2 * sizeof(WORD));
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 0x04E4);

    const std::pair<const wchar_t*, const wchar_t*> strings[] = {
        {L"ActiveMovie", L"Filter dll"},
        {L"OLESelfRegister", L"AM20"},
        {L"CompanyName", L"VXDump developers"},
        {L"FileDescription", L"Tarvane File Dump Dispatch Filter"},
        {L"FileVersion", L"1.3.0.3509"},
        {L"ProductVersion", L"1.3.0.3509"},
        {L"InternalName", L"VXDumpDispatch.ax"},
        {L"OriginalFilename", L"VXDumpDispatch.ax"},
        {L"ProductName", L"VXDumpDispatch"},
        {L"LegalCopyright", L"Copyright (C) 2026 VXDump developers"},
        {L"Comments", L""},
        {L"LegalTrademarks", L""},
        {L"PrivateBuild", L""},
        {L"SpecialBuild", L""},
    };
    for (const auto& [key, value] : strings) {
        std::wstring query = std::wstring(L"\\StringFileInfo\\040904e4\\") + key;
        wchar_t* text = nullptr;
        ASSERT_TRUE(
            VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&text), &length))
            << std::string(query.begin(), query.end());
        // With length 0 the text pointer is not read, and the value counts as empty.
        EXPECT_STREQ(length ? text : L"", value);
    }
}

// One control of a plain dialog template, as the dialog manager reads it.
struct DialogControl {
    DWORD style = 0;
    DWORD extendedStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    WORD id = 0;
    WORD classAtom = 0; // 0 when the class is given by name
    std::wstring text;
    WORD creationDataSize = 0;
    bool operator==(const DialogControl&) const = default;
};

// The font fields keep their defaults when the style lacks DS_SETFONT, since the template then has
// none.
struct Dialog {
    DWORD style = 0;
    DWORD extendedStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    bool hasMenu = false, hasClass = false;
    std::wstring caption;
    WORD pointSize = 0;
    std::wstring typeface;
    std::vector<DialogControl> controls;
};

// Reads a DLGTEMPLATE and its items: WORD-aligned fields, each item on a DWORD boundary.
class TemplateReader {
public:
    // Keeps the start as well as the position, because alignment is measured from the start of the
    // template. The reader knows no end, so it needs a complete template.
    explicit TemplateReader(const BYTE* start) : start(start), at(start) {}

    template <class T> T Read() {
        T value;
        // Copied and not dereferenced, because a field may lie on a WORD boundary that does not
        // suit its type.
        std::memcpy(&value, at, sizeof(T));
        at += sizeof(T);
        return value;
    }
    std::wstring String() {
        std::wstring text;
        for (WORD c = Read<WORD>(); c != 0; c = Read<WORD>()) {
            text.push_back(static_cast<wchar_t>(c));
        }
        return text;
    }
    // A name or an ordinal: 0 for none, 0xFFFF and the ordinal, or a string. Returns the ordinal,
    // and whether anything was there.
    WORD NameOrOrdinal(bool* present, std::wstring* name = nullptr) {
        WORD first = Read<WORD>();
        *present = first != 0;
        if (first == 0xFFFF) {
            return Read<WORD>();
        }
        if (first != 0) {
            // The WORD just read is already the first character of the string, so step back and
            // read it again as part of the text. The string is consumed even when the caller wants
            // no name; otherwise the next field would be read from its middle.
            at -= sizeof(WORD);
            std::wstring text = String();
            if (name) {
                *name = text;
            }
        }
        return 0;
    }
    // Rounds the offset up to a multiple of 4: 30 becomes 32, and 32 stays.
    void AlignToDword() { at = start + ((at - start + 3) & ~3); }

private:
    const BYTE* start;
    const BYTE* at;
};

// The reads must follow the template's field order, as each one moves the reader on. For the
// dialog tested below, the fixed header takes 18 bytes, the empty menu, class and caption 6, the
// point size 2 and "System" with its terminator 14, so the first item starts at offset 40.
Dialog ParseDialog(const BYTE* data) {
    TemplateReader reader(data);
    Dialog dialog;
    dialog.style = reader.Read<DWORD>();
    dialog.extendedStyle = reader.Read<DWORD>();
    WORD count = reader.Read<WORD>();
    dialog.x = reader.Read<short>();
    dialog.y = reader.Read<short>();
    dialog.cx = reader.Read<short>();
    dialog.cy = reader.Read<short>();
    reader.NameOrOrdinal(&dialog.hasMenu);
    reader.NameOrOrdinal(&dialog.hasClass);
    dialog.caption = reader.String();
    if (dialog.style & DS_SETFONT) {
        dialog.pointSize = reader.Read<WORD>();
        dialog.typeface = reader.String();
    }
    for (WORD i = 0; i < count; ++i) {
        reader.AlignToDword();
        DialogControl control;
        control.style = reader.Read<DWORD>();
        control.extendedStyle = reader.Read<DWORD>();
        control.x = reader.Read<short>();
        control.y = reader.Read<short>();
        control.cx = reader.Read<short>();
        control.cy = reader.Read<short>();
        control.id = reader.Read<WORD>();
        bool present = false;
        control.classAtom = reader.NameOrOrdinal(&present);
        // A text given by ordinal leaves control.text empty, as the returned number is dropped.
        reader.NameOrOrdinal(&present, &control.text);
        control.creationDataSize = reader.Read<WORD>();
        dialog.controls.push_back(control);
    }
    return dialog;
}

// Googletest finds this by argument-dependent lookup when it prints a failed comparison, so it
// must stay in the namespace of DialogControl. Switching back to decimal after the style keeps the
// coordinates from printing in hex.
void PrintTo(const DialogControl& control, std::ostream* out) {
    *out << "{id " << control.id << ", style 0x" << std::hex << control.style << std::dec << ", at "
         << control.x << "," << control.y << ", size " << control.cx << "x" << control.cy
         << ", class " << control.classAtom << ", text \""
         << std::string(control.text.begin(), control.text.end()) << "\"}";
}

TEST_F(ModuleTest, HoldsThePagesDialogAsAPlainTemplate) {
    HRSRC found = FindResourceExW(loaded.module, RT_DIALOG, MAKEINTRESOURCEW(106),
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    ASSERT_TRUE(found) << GetLastError();
    HGLOBAL resource = LoadResource(loaded.module, found);
    ASSERT_TRUE(resource);
    // The locked resource is memory of the module and needs no release; ParseDialog copies what it
    // reads.
    Dialog dialog = ParseDialog(static_cast<const BYTE*>(LockResource(resource)));

    // This also rules out an extended template: that begins with the WORDs 1 and 0xFFFF, which
    // would read as style 0xFFFF0001.
    EXPECT_EQ(dialog.style, static_cast<DWORD>(WS_CHILD | DS_SETFONT));
    EXPECT_EQ(dialog.extendedStyle, 0u);
    EXPECT_EQ(dialog.x, 0);
    EXPECT_EQ(dialog.y, 0);
    EXPECT_EQ(dialog.cx, 119);
    EXPECT_EQ(dialog.cy, 47);
    EXPECT_FALSE(dialog.hasMenu);
    EXPECT_FALSE(dialog.hasClass);
    EXPECT_EQ(dialog.caption, L"");
    EXPECT_EQ(dialog.pointSize, 8);
    EXPECT_EQ(dialog.typeface, L"System");

    const WORD button = 0x0080;
    const std::vector<DialogControl> expected = {
        {0x50000007, 0, 4, 4, 108, 33, 0xFFFF, button, L"Open mode", 0},
        {0x50000009, 0, 16, 21, 28, 8, 1000, button, L"New", 0},
        {0x50000009, 0, 58, 21, 38, 8, 1001, button, L"Append", 0},
    };
    // The order counts too, and in a template it is also the tab order of the controls.
    EXPECT_EQ(dialog.controls, expected);
}

TEST_F(ModuleTest, HoldsThePageTitleAsStringOne) {
    wchar_t text[64] = {};
    // The result counts characters without the terminator, 6 for "VXDump".
    EXPECT_EQ(LoadStringW(loaded.module, 1, text, 64), 6);
    EXPECT_STREQ(text, L"VXDump");
    // The rest of the string block is empty.
    for (UINT id = 0; id < 16; ++id) {
        if (id != 1) {
            EXPECT_EQ(LoadStringW(loaded.module, id, text, 64), 0) << id;
        }
    }
}

} // namespace
