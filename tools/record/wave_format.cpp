/*
 * Derives a media subtype GUID from the raw bytes of a wave format, using its tag or its embedded
 * GUID.
 */
#include "tools/record/wave_format.h"

#include <dshow.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint16_t extensibleTag = 0xFFFE;
// WAVEFORMATEXTENSIBLE: where its SubFormat lies, and its size.
constexpr size_t subFormatOffset = 24, extensibleBytes = 40;

} // namespace

GUID WaveFormatSubtype(const BYTE* format, size_t size) {
    // Reads two bytes without looking at `size`, so the caller must supply at least those.
    auto tag = std::uint16_t(format[0] | format[1] << 8);
    GUID subtype = MEDIASUBTYPE_PCM;
    if (tag == extensibleTag && size >= extensibleBytes) {
        std::memcpy(&subtype, format + subFormatOffset, sizeof subtype); // stored little-endian
    } else {
        // Tag 3 gives MEDIASUBTYPE_IEEE_FLOAT. An extensible tag with fewer than 40 bytes also
        // ends here.
        subtype.Data1 = tag;
    }
    return subtype;
}
