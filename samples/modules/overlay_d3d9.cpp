#include "overlay_d3d9.h"

#include <d3d9.h>

#include <vector>

#include "d3d9_quads.h"
#include "overlay_panel.h"

namespace sample {

namespace {

unsigned g_frames = 0;  // render thread only

// With a state block: every state the panel's quads change is put back
// afterwards, and the panel is blended at its opacity. Nothing is kept on the
// game's device between frames: the block is created and dropped each frame,
// so a release or a device reset never meets an object of ours.
bool DrawBlended(IDirect3DDevice9* device, IDirect3DSurface9* back, const std::vector<PanelRect>& rects) {
    IDirect3DStateBlock9* saved = nullptr;
    if (FAILED(device->CreateStateBlock(D3DSBT_ALL, &saved))) return false;
    IDirect3DSurface9* target = nullptr;
    device->GetRenderTarget(0, &target);
    device->SetRenderTarget(0, back);  // also sets the viewport to the whole back buffer
    if (SUCCEEDED(device->BeginScene())) {
        UseFlatColourStates(device);
        QuadBatch quads;
        for (const auto& r : rects) quads.Add(r.x, r.y, r.w, r.h, r.argb);
        quads.Draw(device);
        device->EndScene();
    }
    device->SetRenderTarget(0, target);
    if (target != nullptr) target->Release();
    saved->Apply();
    saved->Release();
    return true;
}

// Without one (a pure device keeps no copy of its states, so none can be
// captured or read back): ColorFill changes no device state at all. The
// panel is then opaque, since a fill does not blend.
void DrawFilled(IDirect3DDevice9* device, IDirect3DSurface9* back, const std::vector<PanelRect>& rects) {
    for (const auto& r : rects) {
        const RECT box = {static_cast<LONG>(r.x), static_cast<LONG>(r.y), static_cast<LONG>(r.x + r.w),
                          static_cast<LONG>(r.y + r.h)};
        device->ColorFill(back, &box, r.argb | 0xFF000000u);
    }
}

}  // namespace

void DrawOverlay9(IDirect3DDevice9* device, IDirect3DSurface9* back) {
    ++g_frames;
    D3DSURFACE_DESC desc{};
    if (FAILED(back->GetDesc(&desc))) return;
    std::vector<PanelRect> rects;
    PanelRects(desc.Width, desc.Height, g_frames, &rects);
    D3DDEVICE_CREATION_PARAMETERS created{};
    const bool pure = SUCCEEDED(device->GetCreationParameters(&created)) &&
                      (created.BehaviorFlags & D3DCREATE_PUREDEVICE) != 0;
    if (pure || !DrawBlended(device, back, rects)) DrawFilled(device, back, rects);
}

}  // namespace sample
