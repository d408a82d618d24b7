// The sample panel drawn into a Direct3D 9 back buffer.
#pragma once

struct IDirect3DDevice9;
struct IDirect3DSurface9;

namespace sample {

// Draws the panel onto `back` (a back buffer of `device`), leaving every
// device state as it found it. Called from the game's Present, on the game's
// render thread.
void DrawOverlay9(IDirect3DDevice9* device, IDirect3DSurface9* back);

}  // namespace sample
