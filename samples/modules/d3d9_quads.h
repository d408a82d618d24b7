// Coloured rectangles in screen pixels for Direct3D 9, shared by the sample
// game (its scene) and the sample draw module (its overlay panel): no
// textures, no shaders, one DrawPrimitiveUP per batch. The caller sets the
// render states (see UseFlatColourStates) and calls between BeginScene and
// EndScene.
#pragma once

#include <d3d9.h>

#include <vector>

namespace sample {

class QuadBatch {
public:
    static constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

    void Add(float x, float y, float w, float h, D3DCOLOR colour) {
        if (w <= 0 || h <= 0) return;
        // Pixel centres sit on integer coordinates in Direct3D 9: shifting by
        // half a pixel makes a rectangle cover exactly the pixels it names.
        const float l = x - 0.5f, t = y - 0.5f, r = x + w - 0.5f, b = y + h - 0.5f;
        const Vertex v[6] = {{l, t, 0, 1, colour}, {r, t, 0, 1, colour}, {l, b, 0, 1, colour},
                             {r, t, 0, 1, colour}, {r, b, 0, 1, colour}, {l, b, 0, 1, colour}};
        vertices_.insert(vertices_.end(), v, v + 6);
    }

    void Draw(IDirect3DDevice9* device) {
        if (!vertices_.empty()) {
            device->SetFVF(kFvf);
            device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(vertices_.size() / 3), vertices_.data(),
                                    sizeof(Vertex));
        }
        vertices_.clear();
    }

private:
    struct Vertex {
        float x, y, z, rhw;
        D3DCOLOR colour;
    };
    std::vector<Vertex> vertices_;
};

// Fixed-function states for flat, vertex-coloured, alpha-blended rectangles.
inline void UseFlatColourStates(IDirect3DDevice9* device) {
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetTexture(0, nullptr);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    const struct {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } states[] = {
        {D3DRS_ZENABLE, D3DZB_FALSE},         {D3DRS_ZWRITEENABLE, FALSE},
        {D3DRS_LIGHTING, FALSE},              {D3DRS_CULLMODE, D3DCULL_NONE},
        {D3DRS_FILLMODE, D3DFILL_SOLID},      {D3DRS_ALPHABLENDENABLE, TRUE},
        {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},  {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
        {D3DRS_BLENDOP, D3DBLENDOP_ADD},      {D3DRS_SEPARATEALPHABLENDENABLE, FALSE},
        {D3DRS_ALPHATESTENABLE, FALSE},       {D3DRS_STENCILENABLE, FALSE},
        {D3DRS_SCISSORTESTENABLE, FALSE},     {D3DRS_FOGENABLE, FALSE},
        {D3DRS_SRGBWRITEENABLE, FALSE},       {D3DRS_COLORWRITEENABLE, 0xF},
        {D3DRS_CLIPPING, TRUE},
    };
    for (const auto& s : states) device->SetRenderState(s.state, s.value);
}

}  // namespace sample
