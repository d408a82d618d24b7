// The sample game's Direct3D 11 scene (see scene.h). It draws without
// shaders: the background with ClearRenderTargetView, the ground and squares
// by copying solid-colour textures into the back buffer.
#pragma once

#include "scene.h"

struct IDXGISwapChain;
struct ID3D11Device;
struct ID3D11DeviceContext;
struct ID3D11RenderTargetView;
struct ID3D11Texture2D;

namespace sample {

class SceneD3D11 : public Scene {
public:
    SceneD3D11() = default;
    ~SceneD3D11() override;

    bool Create(HMODULE d3d11, HWND window, UINT width, UINT height, char* what, size_t what_size) override;
    bool Ready() const override { return target_ != nullptr; }
    void Frame(DWORD ms) override;

private:
    ID3D11Texture2D* Solid(UINT width, UINT height, unsigned char r, unsigned char g, unsigned char b);

    IDXGISwapChain* swap_ = nullptr;
    ID3D11Device* device_ = nullptr;
    ID3D11DeviceContext* context_ = nullptr;
    ID3D11Texture2D* back_ = nullptr;
    ID3D11RenderTargetView* target_ = nullptr;
    ID3D11Texture2D* ground_ = nullptr;
    ID3D11Texture2D* squares_[3] = {};
    UINT width_ = 0;
    UINT height_ = 0;
};

}  // namespace sample
