// The sample overlay: a panel in one corner of the game's picture that shows
// it is live (a moving bar and the frame count) and what the loader handed
// the draw module (setPipGame's value, the ignore-input flag). Laid out here
// as coloured rectangles, without any Direct3D: overlay_d3d9.cpp and
// overlay_d3d11.cpp put them into a back buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace sample {

// What `hzhd3dcfg` says: "corner=top-left|top-right|bottom-left|bottom-right;
// scale=<0.05..1>;opacity=<0..1>". Unknown keys and bad values keep the
// defaults (top-right, 0.25, 0.9).
struct OverlayConfig {
    bool right = true;
    bool bottom = false;
    float scale = 0.25f;
    float opacity = 0.9f;
};
OverlayConfig ParseOverlayConfig(const wchar_t* text);

struct OverlayState {
    OverlayConfig config;  // written before the hook goes in, read-only after
    std::atomic<int> pip_game{0};
    std::atomic<int> ignore_input{0};
    std::atomic<bool> pip_game_set{false};
};
extern OverlayState g_overlay;

// One rectangle of the panel in back-buffer pixels, colour as 0xAARRGGBB.
// The first one is the panel's background, the rest lie inside it.
struct PanelRect {
    float x, y, w, h;
    std::uint32_t argb;
};
// The panel of frame number `frames` on a back buffer of width x height.
void PanelRects(unsigned width, unsigned height, unsigned frames, std::vector<PanelRect>* out);

}  // namespace sample
