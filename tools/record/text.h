#pragma once
// Text for people: UTF-8 for the console, system error descriptions, figures.
#include <windows.h>

#include <cstdint>
#include <string>

std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& utf8);
// "0x80070005 (Access is denied.)": the system's text, else the runtime's text for its own
// codes; `insert` fills the text's placeholders ("%1 is not a valid Win32 application.").
std::string ResultText(HRESULT result, const std::wstring& insert = L"the file");
// "0 bytes", "1 byte", "1000 bytes" below a mebibyte, else "12.3 MiB", in the binary units the
// options take.
std::string ByteSize(std::uint64_t bytes);
// "1 sample", "0 samples", "2 end-of-stream notices": the count and the noun, plural by an "s".
std::string CountOf(std::uint64_t count, const std::string& noun);
// "45.6 MiB/s"
std::string Throughput(std::uint64_t bytes, double seconds);
std::string Hex(std::uint64_t value, int digits);
