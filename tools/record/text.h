#pragma once
// Text for people: UTF-8 for the console, system error descriptions, figures.
#include <windows.h>

#include <cstdint>
#include <string>

std::string Utf8(const std::wstring& text);
// "0x80070005 (Access is denied.)", or the bare code when the system has no text for it.
std::string ResultText(HRESULT result);
// "12.3 MB" in decimal megabytes.
std::string Megabytes(std::uint64_t bytes);
std::string Hex(std::uint64_t value, int digits);
