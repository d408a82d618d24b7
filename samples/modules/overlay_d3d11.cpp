#include "overlay_d3d11.h"

#include <d3d11.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "overlay_panel.h"

namespace sample {

namespace {

unsigned g_frames = 0;  // render thread only

// Where the red and blue bytes of a texel go; false for a format the panel
// is not drawn into.
bool TexelLayout(DXGI_FORMAT format, bool* bgr) {
    switch (format) {
        case DXGI_FORMAT_R8G8B8A8_UNORM:
        case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
            *bgr = false;
            return true;
        case DXGI_FORMAT_B8G8R8A8_UNORM:
        case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
        case DXGI_FORMAT_B8G8R8X8_UNORM:
        case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
            *bgr = true;
            return true;
        default:
            return false;
    }
}

}  // namespace

void DrawOverlay11(ID3D11Device* device, ID3D11Texture2D* back) {
    ++g_frames;
    D3D11_TEXTURE2D_DESC desc{};
    back->GetDesc(&desc);
    bool bgr = false;
    if (desc.SampleDesc.Count != 1 || !TexelLayout(desc.Format, &bgr)) return;
    std::vector<PanelRect> rects;
    PanelRects(desc.Width, desc.Height, g_frames, &rects);
    if (rects.empty()) return;
    // The panel's box, the first rectangle, clipped to the back buffer.
    const PanelRect& box = rects.front();
    const int left = std::max(0, static_cast<int>(box.x)), top = std::max(0, static_cast<int>(box.y));
    const int right = std::min(static_cast<int>(desc.Width), static_cast<int>(box.x + box.w));
    const int bottom = std::min(static_cast<int>(desc.Height), static_cast<int>(box.y + box.h));
    if (right <= left || bottom <= top) return;
    const int w = right - left, h = bottom - top;
    std::vector<std::uint32_t> texels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (const PanelRect& r : rects) {
        const std::uint32_t c = r.argb;
        const std::uint32_t red = (c >> 16) & 0xFF, green = (c >> 8) & 0xFF, blue = c & 0xFF;
        const std::uint32_t texel = 0xFF000000u | (green << 8) | (bgr ? (red << 16) | blue : (blue << 16) | red);
        const int x0 = std::max(left, static_cast<int>(r.x)) - left;
        const int y0 = std::max(top, static_cast<int>(r.y)) - top;
        const int x1 = std::min(right, static_cast<int>(r.x + r.w)) - left;
        const int y1 = std::min(bottom, static_cast<int>(r.y + r.h)) - top;
        for (int y = y0; y < y1; ++y)
            std::fill_n(texels.begin() + static_cast<std::ptrdiff_t>(y) * w + x0, std::max(0, x1 - x0), texel);
    }
    // Made and dropped each frame: nothing of ours stays on the game's device
    // (a resize or a release of the swap chain never meets it).
    D3D11_TEXTURE2D_DESC td{};
    td.Width = static_cast<UINT>(w);
    td.Height = static_cast<UINT>(h);
    td.MipLevels = 1;
    td.ArraySize = 1;
    td.Format = desc.Format;  // a copy needs the same format
    td.SampleDesc.Count = 1;
    td.Usage = D3D11_USAGE_IMMUTABLE;
    td.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    const D3D11_SUBRESOURCE_DATA data{texels.data(), static_cast<UINT>(w) * 4, 0};
    ID3D11Texture2D* panel = nullptr;
    if (FAILED(device->CreateTexture2D(&td, &data, &panel)) || panel == nullptr) return;
    ID3D11DeviceContext* context = nullptr;
    device->GetImmediateContext(&context);
    if (context != nullptr) {
        context->CopySubresourceRegion(back, 0, static_cast<UINT>(left), static_cast<UINT>(top), 0, panel, 0, nullptr);
        context->Release();
    }
    panel->Release();
}

}  // namespace sample
