// The sample overlay: a panel in one corner of the game's picture that shows
// it is live (a moving bar and the frame count) and what the loader handed
// the draw module (setPipGame's value, the ignore-input flag).
#pragma once

#include <atomic>

struct IDirect3DDevice9;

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

// Draws the panel onto the device's back buffer, leaving every device state
// as it found it. Called from the game's Present, on the game's render thread.
void DrawOverlay(IDirect3DDevice9* device);

}  // namespace sample
