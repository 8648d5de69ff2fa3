/*
 * Turns callback calls and window messages into single lines of text that can be compared as
 * strings. A payload goes in as its length and a 64-bit hash, so lines stay short however large
 * the data is. The four call formats share the Payload helper and differ in their first word and
 * their fields.
 */
#include "tests/model/call_text.h"

#include <cstdio>

// The xor comes before the multiplication, as FNV-1a has it. With length 0 data is not read and
// the start value comes back.
unsigned long long Fingerprint(const BYTE* data, size_t length) {
    unsigned long long hash = 14695981039346656037ull;
    for (size_t i = 0; i < length; ++i) {
        hash = (hash ^ data[i]) * 1099511628211ull;
    }
    return hash;
}

namespace {

std::string Payload(const BYTE* data, int length) {
    char text[64];
    if (!data) {
        std::snprintf(text, sizeof text, "null/%d", length);
    } else {
        // A negative length is printed as it is but hashes no bytes; cast to size_t it would
        // become a huge count and read far past the data.
        std::snprintf(text, sizeof text, "%d:%016llx", length,
                      Fingerprint(data, length > 0 ? static_cast<size_t>(length) : 0));
    }
    return text;
}

} // namespace

std::string BufferCallText(int context, const BYTE* data, int length, BOOL endOfStream) {
    return "buffer ctx" + std::to_string(context) + " " + Payload(data, length) + " eos" +
           std::to_string(endOfStream);
}

std::string TimedCallText(int context, LONGLONG time, const BYTE* data, int length) {
    return "timed ctx" + std::to_string(context) + " t" + std::to_string(time) + " " +
           Payload(data, length);
}

std::string SampleCallText(int context, LONGLONG start, LONGLONG duration, BOOL syncPoint,
                           const BYTE* data, int length) {
    return "sample ctx" + std::to_string(context) + " s" + std::to_string(start) + " d" +
           std::to_string(duration) + " sync" + std::to_string(syncPoint) + " " +
           Payload(data, length);
}

std::string FlaggedCallText(int context, const BYTE* data, int length, BOOL syncPoint,
                            BOOL endOfStream) {
    return "flagged ctx" + std::to_string(context) + " " + Payload(data, length) + " sync" +
           std::to_string(syncPoint) + " eos" + std::to_string(endOfStream);
}

// The parameters are widened to match %llx in 32-bit builds too. The # flag puts no 0x before a
// zero, so message 0x401 with zero parameters reads "msg 0x401 w0 l0".
std::string MessageText(UINT message, WPARAM wParam, LPARAM lParam) {
    char text[96];
    std::snprintf(text, sizeof text, "msg %#x w%#llx l%#llx", message,
                  static_cast<unsigned long long>(wParam), static_cast<unsigned long long>(lParam));
    return text;
}
