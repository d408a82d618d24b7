#include "overlay_panel.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>


namespace sample {

OverlayState g_overlay;

// The panel's colour and first line. SAMPLE_PANEL_REBUILT makes the second
// build of the draw module (samples/rebuilt/): it stands for an author's new
// build, and a reload shows on screen as a green panel in place of the amber.
#if defined(SAMPLE_PANEL_REBUILT)
constexpr int kPanelRgb[3] = {40, 200, 90};
constexpr const char* kPanelTitle = "REBUILT LIVE";
#else
constexpr int kPanelRgb[3] = {255, 176, 0};
constexpr const char* kPanelTitle = "OVERLAY LIVE";
#endif

namespace {

// A 3x5 pixel font: five rows of three bits, left column first.
struct Glyph {
    char c;
    const char* rows;
};
constexpr Glyph kFont[] = {
    {'A', "010101111101101"}, {'B', "110101110101110"}, {'C', "011100100100011"}, {'D', "110101101101110"},
    {'E', "111100110100111"}, {'F', "111100110100100"}, {'G', "011100101101011"}, {'H', "101101111101101"},
    {'I', "111010010010111"}, {'J', "001001001101010"}, {'K', "101101110101101"}, {'L', "100100100100111"},
    {'M', "101111111101101"}, {'N', "110101101101101"}, {'O', "010101101101010"}, {'P', "110101110100100"},
    {'Q', "010101101110011"}, {'R', "110101110101101"}, {'S', "011100010001110"}, {'T', "111010010010010"},
    {'U', "101101101101111"}, {'V', "101101101101010"}, {'W', "101101111111101"}, {'X', "101101010101101"},
    {'Y', "101101010010010"}, {'Z', "111001010100111"}, {'0', "111101101101111"}, {'1', "010110010010111"},
    {'2', "110001010100111"}, {'3', "110001010001110"}, {'4', "101101111001001"}, {'5', "111100110001110"},
    {'6', "011100111101111"}, {'7', "111001010010010"}, {'8', "111101111101111"}, {'9', "111101111001110"},
    {'-', "000000111000000"}, {'=', "000111000111000"}, {':', "000010000010000"},
};

const char* GlyphRows(char c) {
    for (const auto& g : kFont)
        if (g.c == c) return g.rows;
    return nullptr;  // blank
}

void Add(std::vector<PanelRect>* out, float x, float y, float w, float h, std::uint32_t argb) {
    if (w > 0 && h > 0) out->push_back({x, y, w, h, argb});
}

void Text(std::vector<PanelRect>* out, float x, float y, float px, const std::string& text, std::uint32_t argb) {
    for (char c : text) {
        if (const char* rows = GlyphRows(c)) {
            for (int r = 0; r < 5; ++r)
                for (int col = 0; col < 3; ++col)
                    if (rows[r * 3 + col] == '1') Add(out, x + col * px, y + r * px, px, px, argb);
        }
        x += 4 * px;
    }
}

std::uint32_t WithAlpha(float opacity, int r, int g, int b) {
    int a = static_cast<int>(opacity * 255.0f + 0.5f);
    a = a < 0 ? 0 : a > 255 ? 255 : a;
    return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(r) << 16) |
           (static_cast<std::uint32_t>(g) << 8) | static_cast<std::uint32_t>(b);
}

// "key=value" pairs separated by ';'; a value that is not a number in range
// leaves the default.
bool NumberIn(const std::wstring& text, float lo, float hi, float* out) {
    wchar_t* end = nullptr;
    const double v = std::wcstod(text.c_str(), &end);
    if (end == text.c_str() || *end != 0 || !(v >= lo && v <= hi)) return false;
    *out = static_cast<float>(v);
    return true;
}

}  // namespace

OverlayConfig ParseOverlayConfig(const wchar_t* text) {
    OverlayConfig cfg;
    if (text == nullptr) return cfg;
    std::wstring all(text);
    std::size_t at = 0;
    while (at <= all.size()) {
        std::size_t end = all.find(L';', at);
        if (end == std::wstring::npos) end = all.size();
        const std::wstring pair = all.substr(at, end - at);
        const std::size_t eq = pair.find(L'=');
        if (eq != std::wstring::npos) {
            const std::wstring key = pair.substr(0, eq), value = pair.substr(eq + 1);
            if (key == L"corner") {
                if (value == L"top-left" || value == L"top-right" || value == L"bottom-left" ||
                    value == L"bottom-right") {
                    cfg.bottom = value.compare(0, 6, L"bottom") == 0;
                    cfg.right = value.size() >= 5 && value.compare(value.size() - 5, 5, L"right") == 0;
                }
            } else if (key == L"scale") {
                NumberIn(value, 0.05f, 1.0f, &cfg.scale);
            } else if (key == L"opacity") {
                NumberIn(value, 0.0f, 1.0f, &cfg.opacity);
            }
        }
        at = end + 1;
    }
    return cfg;
}

void PanelRects(unsigned width, unsigned height, unsigned frames, std::vector<PanelRect>* out) {
    out->clear();
    const OverlayConfig& cfg = g_overlay.config;
    const float bw = static_cast<float>(width), bh = static_cast<float>(height);
    const float w = bw * cfg.scale, h = bh * cfg.scale, margin = 8;
    const float x = cfg.right ? bw - margin - w : margin;
    const float y = cfg.bottom ? bh - margin - h : margin;
    Add(out, x, y, w, h, WithAlpha(cfg.opacity, kPanelRgb[0], kPanelRgb[1], kPanelRgb[2]));
    char pip[32] = "PIP -";
    if (g_overlay.pip_game_set.load()) std::snprintf(pip, sizeof(pip), "PIP %d", g_overlay.pip_game.load());
    const std::string lines[] = {kPanelTitle, pip,
                                 std::string("IGNORE INPUT ") + (g_overlay.ignore_input.load() ? "1" : "0"),
                                 "FRAME " + std::to_string(frames)};
    // The text fills the panel's width (13 characters of 4 pixels' room
    // each) with a padding of its own pixel size around it.
    float px = static_cast<float>(static_cast<int>(w / (13 * 4 + 2)));
    if (px * 30 > h) px = static_cast<float>(static_cast<int>(h / 30));
    if (px < 1) px = 1;
    const std::uint32_t ink = WithAlpha(1.0f, 30, 20, 10);
    for (int i = 0; i < 4; ++i) Text(out, x + 2 * px, y + 2 * px + i * 7 * px, px, lines[i], ink);
    // A bar that runs along the bottom edge: the overlay is drawn every frame.
    const float bar = w / 6;
    const float run = static_cast<float>(frames % 60) / 60.0f * (w - bar - 4 * px);
    Add(out, x + 2 * px + run, y + h - 3 * px, bar, 2 * px, WithAlpha(1.0f, 40, 40, 200));
}

}  // namespace sample
