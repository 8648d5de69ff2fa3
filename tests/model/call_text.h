#pragma once
// One callback call or posted message in the text form that both the recorded host and the model
// produce, so that a difference shows as two readable lines.
#include <windows.h>

#include <string>

inline constexpr int bufferKind = 0, timedKind = 1, sampleKind = 2, flaggedKind = 3;

// 64-bit FNV-1a, enough to tell payloads apart without keeping megabytes per call.
unsigned long long Fingerprint(const BYTE* data, size_t length);

std::string BufferCallText(int context, const BYTE* data, int length, BOOL endOfStream);
std::string TimedCallText(int context, LONGLONG time, const BYTE* data, int length);
std::string SampleCallText(int context, LONGLONG start, LONGLONG duration, BOOL syncPoint,
                           const BYTE* data, int length);
std::string FlaggedCallText(int context, const BYTE* data, int length, BOOL syncPoint,
                            BOOL endOfStream);
std::string MessageText(UINT message, WPARAM wParam, LPARAM lParam);
