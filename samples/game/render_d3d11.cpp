#include "render_d3d11.h"

#include <d3d11.h>

#include <cstdio>
#include <vector>

namespace sample {

namespace {

template <typename T>
void Drop(T** p) {
    if (*p != nullptr) (*p)->Release();
    *p = nullptr;
}

}  // namespace

SceneD3D11::~SceneD3D11() {
    for (auto& s : squares_) Drop(&s);
    Drop(&ground_);
    Drop(&target_);
    Drop(&back_);
    Drop(&context_);
    Drop(&swap_);
    Drop(&device_);
}

ID3D11Texture2D* SceneD3D11::Solid(UINT width, UINT height, unsigned char r, unsigned char g, unsigned char b) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;  // the back buffer's: copies need the same format
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_IMMUTABLE;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    const std::vector<UINT> texels(static_cast<size_t>(width) * height, r | (g << 8) | (b << 16) | 0xFF000000u);
    D3D11_SUBRESOURCE_DATA data{texels.data(), width * 4, 0};
    ID3D11Texture2D* texture = nullptr;
    return SUCCEEDED(device_->CreateTexture2D(&desc, &data, &texture)) ? texture : nullptr;
}

bool SceneD3D11::Create(HMODULE d3d11, HWND window, UINT width, UINT height, char* what, size_t what_size) {
    // Looked up by name: the game decides at run time which runtime it uses.
    auto create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE_AND_SWAP_CHAIN>(
        reinterpret_cast<void*>(::GetProcAddress(d3d11, "D3D11CreateDeviceAndSwapChain")));
    if (create == nullptr) {
        std::snprintf(what, what_size, "d3d11.dll has no D3D11CreateDeviceAndSwapChain");
        return false;
    }
    DXGI_SWAP_CHAIN_DESC sd{};
    sd.BufferCount = 1;
    sd.BufferDesc.Width = width;
    sd.BufferDesc.Height = height;
    sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    sd.OutputWindow = window;
    sd.SampleDesc.Count = 1;
    sd.Windowed = TRUE;
    sd.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    HRESULT hr = create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &sd, &swap_,
                        &device_, nullptr, &context_);
    if (SUCCEEDED(hr)) hr = swap_->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back_));
    if (SUCCEEDED(hr)) hr = device_->CreateRenderTargetView(back_, nullptr, &target_);
    if (FAILED(hr)) {
        std::snprintf(what, what_size, "no Direct3D 11 device and swap chain: HRESULT 0x%08lX",
                      static_cast<unsigned long>(hr));
        return false;
    }
    width_ = width;
    height_ = height;
    ground_ = Solid(width, height - static_cast<UINT>(GroundTop(height)), 40, 110, 50);
    for (int i = 0; i < 3; ++i) {
        const Square s = SquareAt(i, 0, width, height);
        squares_[i] = Solid(static_cast<UINT>(s.size), static_cast<UINT>(s.size), s.r, s.g, s.b);
    }
    return true;
}

void SceneD3D11::Frame(DWORD ms) {
    if (target_ == nullptr) return;
    const float background[4] = {24 / 255.0f, 48 / 255.0f, 96 / 255.0f, 1.0f};
    context_->ClearRenderTargetView(target_, background);
    if (ground_ != nullptr) context_->CopySubresourceRegion(back_, 0, 0, static_cast<UINT>(GroundTop(height_)), 0, ground_, 0, nullptr);
    for (int i = 0; i < 3; ++i) {
        const Square s = SquareAt(i, ms, width_, height_);
        if (squares_[i] != nullptr && s.x >= 0 && s.y >= 0)
            context_->CopySubresourceRegion(back_, 0, static_cast<UINT>(s.x), static_cast<UINT>(s.y), 0, squares_[i], 0,
                                            nullptr);
    }
    swap_->Present(0, 0);
}

}  // namespace sample
