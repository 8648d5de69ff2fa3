#include "tools/record/input_kind.h"

#include "tools/record/mpeg_audio.h"

#include <cstring>

namespace {

constexpr BYTE packStartCode[] = {0x00, 0x00, 0x01, 0xBA};

bool IsRiff(const std::vector<BYTE>& file, const char* form) {
    return file.size() >= 12 && std::memcmp(file.data(), "RIFF", 4) == 0 &&
           std::memcmp(file.data() + 8, form, 4) == 0;
}

} // namespace

InputKind RecogniseInput(const std::vector<BYTE>& file) {
    if (IsRiff(file, "WAVE")) {
        return InputKind::Wav;
    }
    if (IsRiff(file, "AVI ")) {
        return InputKind::Avi;
    }
    // A system stream opens with a pack header; its packs hold audio frames, so this comes
    // before the search for frame headers.
    if (file.size() >= 4 && std::memcmp(file.data(), packStartCode, 4) == 0) {
        return InputKind::MpegSystem;
    }
    if (MpegAudioStart(file) < file.size()) {
        return InputKind::MpegAudio;
    }
    return InputKind::Unknown;
}
