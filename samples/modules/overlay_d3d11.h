// The sample panel drawn into a Direct3D 11 back buffer without shaders: the
// panel is rendered on the CPU into a texture, which is copied into the back
// buffer (CopySubresourceRegion). That needs no pipeline state at all, so the
// game's is never touched, and it works on any feature level and on Wine's
// software path. A copy does not blend: the panel is opaque here.
#pragma once

struct ID3D11Device;
struct ID3D11Texture2D;

namespace sample {

// Draws the panel onto `back`, a back buffer of `device`. Back buffers with
// several samples or a format other than 8-bit RGBA/BGRA are left alone.
void DrawOverlay11(ID3D11Device* device, ID3D11Texture2D* back);

}  // namespace sample
