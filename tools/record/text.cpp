/*
 * Turns UTF-16 text, result codes and byte figures into strings for messages. ResultText joins the
 * code from Hex with a description from SystemText, which works in UTF-16 and is converted by Utf8
 * at the end. SystemText in turn uses Hex and Wide to recognise a description that only repeats
 * the code. The functions share no mutable state, so they can be called in any order.
 */
#include "tools/record/text.h"

#include <dshow.h>

#include <cstdio>
#include <cwctype>

std::string Utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    // The first call only measures and the second converts. The length is passed explicitly, so no
    // terminator is counted. Empty text has returned already because the API rejects a length of
    // 0.
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr,
                                   nullptr);
    std::string utf8(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), utf8.data(), size, nullptr,
                        nullptr);
    return utf8;
}

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), size);
    return wide;
}

namespace {

// Codes that neither the system's message table nor the runtime describes here, met when a
// class cannot be had or a graph cannot be built or run.
struct KnownText {
    HRESULT result;
    const wchar_t* text;
};
constexpr KnownText knownTexts[] = {
    {REGDB_E_CLASSNOTREG, L"Class not registered."},
    {CLASS_E_CLASSNOTAVAILABLE, L"The module does not provide the class."},
    {CO_E_NOTINITIALIZED, L"COM has not been initialised."},
    {VFW_E_NO_ACCEPTABLE_TYPES, L"The pins have no media type in common."},
    {VFW_E_NOT_CONNECTED, L"The pin is not connected."},
    {VFW_E_NOT_COMMITTED, L"The allocator is not committed."},
    {VFW_E_NOT_FOUND, L"The object was not found."},
    {VFW_E_CANNOT_CONNECT, L"No combination of filters connects the pins."},
    {VFW_E_CANNOT_RENDER, L"No combination of filters renders the stream."},
    {VFW_E_NOT_STOPPED, L"The filter is not stopped."},
    {VFW_E_WRONG_STATE, L"The operation is not allowed in this state."},
    {VFW_E_TIMEOUT, L"The time-out has passed."},
    {VFW_E_UNKNOWN_FILE_TYPE, L"The media type of the file is not recognised."},
    {VFW_E_INVALID_FILE_FORMAT, L"The file's format is invalid."},
    {VFW_E_UNSUPPORTED_STREAM, L"The file's stream is not supported."},
};

// Tries three sources in turn, each only if the one before left the text empty: the system's
// message table, AMGetErrorTextW, then knownTexts. Returns an empty string when none knows the
// code.
std::wstring SystemText(HRESULT result, const std::wstring& insert) {
    // Every placeholder the text may use gets the insert.
    DWORD_PTR inserts[9];
    for (DWORD_PTR& each : inserts) {
        each = reinterpret_cast<DWORD_PTR>(insert.c_str());
    }
    wchar_t* description = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own buffer in `description`, which
    // LocalFree must release. On failure the pointer stays null, which LocalFree accepts.
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY,
        nullptr, DWORD(result), 0, reinterpret_cast<wchar_t*>(&description), 0,
        reinterpret_cast<va_list*>(inserts));
    std::wstring text = length ? std::wstring(description, length) : std::wstring();
    LocalFree(description);
    if (text.empty()) {
        // Some runtimes answer with nothing but the code itself ("Error: 0x80040217").
        wchar_t runtimeText[MAX_ERROR_TEXT_LEN] = {};
        if (AMGetErrorTextW(result, runtimeText, MAX_ERROR_TEXT_LEN) && runtimeText[0]) {
            std::wstring upper = runtimeText;
            for (wchar_t& each : upper) {
                each = towupper(each);
            }
            // Both sides are upper case and the "0x" is cut off, so "Error: 0x80040217" contains
            // "80040217" and is dropped, which lets knownTexts supply the words.
            if (upper.find(Wide(Hex(std::uint32_t(result), 8).substr(2))) == upper.npos) {
                text = runtimeText;
            }
        }
    }
    for (const KnownText& known : knownTexts) {
        if (text.empty() && known.result == result) {
            text = known.text;
        }
    }
    // System messages usually end in a line break, which would otherwise land before the closing
    // bracket.
    while (!text.empty() && iswspace(text.back())) {
        text.pop_back();
    }
    return text;
}

} // namespace

std::string ResultText(HRESULT result, const std::wstring& insert) {
    // The cast to 32 bits comes first: a negative HRESULT widened directly to 64 bits would print
    // as 0xFFFFFFFF80070005.
    std::string text = Hex(std::uint32_t(result), 8);
    std::wstring description = SystemText(result, insert);
    return description.empty() ? text + " (no description)" : text + " (" + Utf8(description) + ")";
}

std::string CountOf(std::uint64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string ByteSize(std::uint64_t bytes) {
    // 1048575 is still given in bytes; 1048576 becomes "1.0 MiB".
    if (bytes < 1 << 20) {
        return CountOf(bytes, "byte");
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / double(1 << 20));
    return text;
}

// 10485760 bytes in 4 seconds give "2.5 MiB/s"; a time of zero or less gives 0.0 instead of a
// division by zero.
std::string Throughput(std::uint64_t bytes, double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB/s",
                  seconds > 0 ? double(bytes) / double(1 << 20) / seconds : 0.0);
    return text;
}

std::string Hex(std::uint64_t value, int digits) {
    char text[24];
    // `digits` is a minimum width: 10 with 2 digits gives "0x0A", while a longer value is printed
    // whole.
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}
