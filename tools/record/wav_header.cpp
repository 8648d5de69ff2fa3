/*
 * Builds the header of a WAV file and writes it over the start of the output, together with the
 * pad byte that an odd amount of samples needs. WavFormat picks the bytes of the fmt chunk,
 * WavHeader lays the chunks out around them, and SetWavSizes can refill the two size fields later
 * without rebuilding the rest. WriteWavHeader leaves the samples between header and trailer alone,
 * so it can run before and after they are recorded.
 */
#include "tools/record/wav_header.h"

#include "tools/record/riff.h"
#include "tools/record/text.h"
#include "tools/record/wave_format.h"

#include <dshow.h>
#include <mmreg.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t riffSizeOffset = 4, riffHeaderBytes = 8; // "RIFF" and its size
constexpr size_t waveFormatExBytes = 18, pcmFormatBytes = 16, tagBytes = 2, extraSizeOffset = 16;
constexpr std::uint16_t extensibleTag = 0xFFFE;

// Values beyond 32 bits are held at 0xFFFFFFFF instead of wrapping to a small size.
void PutLittleEndian32(BYTE* into, std::uint64_t value) {
    auto bits = std::uint32_t(std::min<std::uint64_t>(value, 0xFFFFFFFFu));
    for (int i = 0; i < 4; ++i) {
        into[i] = BYTE(bits >> (8 * i));
    }
}

// The format's bytes as the connection gives them: WAVEFORMATEX and its extra bytes.
size_t FormatBytes(const AM_MEDIA_TYPE& type) {
    // Too short to hold `cbSize`, so that field isn't read; 17 bytes give the 16 of the plain PCM
    // format.
    if (type.cbFormat < waveFormatExBytes) {
        return std::min<size_t>(type.cbFormat, pcmFormatBytes);
    }
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    // `cbSize` can't lead past the block: 18 bytes with a `cbSize` of 22 give 18, not 40.
    return std::min<size_t>(type.cbFormat, waveFormatExBytes + format->cbSize);
}

} // namespace

bool IsPcmConnection(const AM_MEDIA_TYPE& type) {
    if (type.majortype != MEDIATYPE_Audio || type.formattype != FORMAT_WaveFormatEx ||
        !type.pbFormat || type.cbFormat < pcmFormatBytes) {
        return false;
    }
    // Taken from the format block itself; the connection's own `subtype` isn't consulted.
    GUID subtype = WaveFormatSubtype(type.pbFormat, type.cbFormat);
    return subtype == MEDIASUBTYPE_PCM || subtype == MEDIASUBTYPE_IEEE_FLOAT;
}

std::vector<BYTE> WavFormat(const AM_MEDIA_TYPE& type, const std::vector<BYTE>& inputFormat) {
    std::vector<BYTE> format(type.pbFormat, type.pbFormat + FormatBytes(type));
    // The input's format replaces the connection's only if the 14 bytes after the tag agree:
    // channels, rates, block size and bits. The size tests come first because the later ones read
    // those bytes.
    if (inputFormat.size() < waveFormatExBytes || format.size() < pcmFormatBytes ||
        LittleEndian16(format.data()) == extensibleTag ||
        LittleEndian16(inputFormat.data()) != extensibleTag ||
        std::memcmp(&format[tagBytes], &inputFormat[tagBytes], pcmFormatBytes - tagBytes) != 0) {
        return format;
    }
    size_t extended = waveFormatExBytes + LittleEndian16(&inputFormat[extraSizeOffset]);
    return {inputFormat.begin(),
            inputFormat.begin() + std::ptrdiff_t(std::min(extended, inputFormat.size()))};
}

std::vector<BYTE> WavHeader(const std::vector<BYTE>& format, std::uint64_t dataBytes) {
    // A 17-byte format takes 18 bytes, the last a zero from the vector, while its size field still
    // says 17.
    size_t padded = format.size() + (format.size() & 1); // chunks are padded to even sizes
    // RIFF, its size, WAVE; fmt, its size, the format; data, its size.
    std::vector<BYTE> header(12 + 8 + padded + 8);
    std::memcpy(&header[0], "RIFF", 4);
    std::memcpy(&header[8], "WAVEfmt ", 8);
    PutLittleEndian32(&header[16], format.size());
    std::memcpy(&header[20], format.data(), format.size());
    std::memcpy(&header[20 + padded], "data", 4);
    SetWavSizes(header, dataBytes);
    return header;
}

void SetWavSizes(std::vector<BYTE>& header, std::uint64_t dataBytes) {
    // With a 44-byte header and 1001 bytes of samples, the RIFF size is 44 - 8 + 1001 + 1 = 1038,
    // and the data size stays 1001, without the pad byte.
    PutLittleEndian32(&header[riffSizeOffset],
                      header.size() - riffHeaderBytes + dataBytes + WavTrailer(dataBytes).size());
    PutLittleEndian32(&header[header.size() - 4], dataBytes);
}

std::vector<BYTE> WavTrailer(std::uint64_t dataBytes) {
    return std::vector<BYTE>(dataBytes & 1, 0);
}

std::string WriteWavHeader(const std::wstring& path, const std::vector<BYTE>& header,
                           const std::vector<BYTE>& trailer, std::uint64_t trailerAt) {
    // OPEN_ALWAYS creates a missing file but doesn't truncate an existing one, which would lose
    // the recorded samples.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    bool done = file != INVALID_HANDLE_VALUE &&
                WriteFile(file, header.data(), DWORD(header.size()), &written, nullptr) &&
                written == header.size();
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(trailerAt);
    done = done && (trailer.empty() ||
                    (SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
                     WriteFile(file, trailer.data(), DWORD(trailer.size()), &written, nullptr) &&
                     written == trailer.size()));
    // Composed before CloseHandle, which could change the last error.
    std::string failure =
        done ? ""
             : "cannot write the WAV header: " + ResultText(HRESULT_FROM_WIN32(GetLastError()));
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return failure;
}
