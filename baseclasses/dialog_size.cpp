#include "baseclasses/dialog_size.h"

namespace {

struct TemplateFacts {
    DWORD style;
    short cx;
    short cy;
    const WORD* font; // the font fields after the caption, when the style names a font
    bool extended;
};

DWORD ReadDword(const WORD* at) {
    return at[0] | static_cast<DWORD>(at[1]) << 16;
}

// Menu, class and caption are each a number (0xFFFF and one word), nothing
// (one zero word) or a terminated wide string.
const WORD* SkipNameOrOrdinal(const WORD* at) {
    if (*at == 0xFFFF) {
        return at + 2;
    }
    while (*at++ != 0) {
    }
    return at;
}

TemplateFacts ReadTemplate(const WORD* words) {
    // The extended form starts with version 1 and the signature 0xFFFF.
    TemplateFacts facts{};
    facts.extended = words[0] == 1 && words[1] == 0xFFFF;
    const WORD* sizeField = facts.extended ? words + 11 : words + 7;
    facts.style = ReadDword(facts.extended ? words + 6 : words);
    facts.cx = static_cast<short>(sizeField[0]);
    facts.cy = static_cast<short>(sizeField[1]);
    const WORD* names = sizeField + 2;
    names = SkipNameOrOrdinal(SkipNameOrOrdinal(SkipNameOrOrdinal(names)));
    facts.font = (facts.style & DS_SETFONT) ? names : nullptr;
    return facts;
}

// Average character width and height of the dialog's font: the width of the
// 52 Latin letters halved and rounded, the height from the text metrics.
SIZE FontBaseUnits(const TemplateFacts& facts) {
    LONG systemUnits = GetDialogBaseUnits();
    SIZE units{LOWORD(systemUnits), HIWORD(systemUnits)};
    if (!facts.font) {
        return units;
    }
    int points = facts.font[0];
    int weight = facts.extended ? facts.font[1] : FW_DONTCARE;
    BOOL italic = facts.extended ? LOBYTE(facts.font[2]) : FALSE;
    BYTE charset = facts.extended ? HIBYTE(facts.font[2]) : DEFAULT_CHARSET;
    auto face = reinterpret_cast<LPCWSTR>(facts.font + (facts.extended ? 3 : 1));

    HDC screen = GetDC(nullptr);
    if (!screen) {
        return units;
    }
    HFONT font =
        CreateFontW(-MulDiv(points, GetDeviceCaps(screen, LOGPIXELSY), 72), 0, 0, 0, weight, italic,
                    FALSE, FALSE, charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                    DEFAULT_PITCH | FF_DONTCARE, face);
    if (font) {
        HGDIOBJ previous = SelectObject(screen, font);
        static const wchar_t letters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        TEXTMETRICW metrics{};
        SIZE extent{};
        if (GetTextMetricsW(screen, &metrics) &&
            GetTextExtentPoint32W(screen, letters, 52, &extent)) {
            units = {(extent.cx / 26 + 1) / 2, metrics.tmHeight};
        }
        SelectObject(screen, previous);
        DeleteObject(font);
    }
    ReleaseDC(nullptr, screen);
    return units;
}

} // namespace

SIZE DialogTemplateSize(HINSTANCE module, int dialogId) {
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(dialogId), RT_DIALOG);
    HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
    auto* words = loaded ? static_cast<const WORD*>(LockResource(loaded)) : nullptr;
    if (!words) {
        return {0, 0};
    }
    TemplateFacts facts = ReadTemplate(words);
    SIZE units = FontBaseUnits(facts);
    return {MulDiv(facts.cx, units.cx, 4), MulDiv(facts.cy, units.cy, 8)};
}
