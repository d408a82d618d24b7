#include "render_d3d9.h"

#include <d3d9.h>

#include <cstdio>

#include "d3d9_quads.h"

namespace sample {

namespace {

using CreateFn = IDirect3D9*(WINAPI*)(UINT);
using CreateExFn = HRESULT(WINAPI*)(UINT, IDirect3D9Ex**);

D3DPRESENT_PARAMETERS Params(HWND window, UINT width, UINT height) {
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    pp.BackBufferCount = 1;
    pp.hDeviceWindow = window;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;  // the game paces itself
    return pp;
}

}  // namespace

SceneD3D9::~SceneD3D9() {
    if (swap_ != nullptr) swap_->Release();
    if (device_ != nullptr) device_->Release();
    if (d3d_ != nullptr) d3d_->Release();
}

bool SceneD3D9::Create(HMODULE d3d9, HWND window, UINT width, UINT height, char* what, size_t what_size) {
    // Looked up by name: the game decides at run time which runtime it uses.
    const bool ex = options_.device == D3D9Options::Device::kEx;
    IDirect3D9Ex* d3d_ex = nullptr;
    if (ex) {
        auto create = reinterpret_cast<CreateExFn>(reinterpret_cast<void*>(::GetProcAddress(d3d9, "Direct3DCreate9Ex")));
        if (create == nullptr || FAILED(create(D3D_SDK_VERSION, &d3d_ex))) {
            std::snprintf(what, what_size, "no Direct3DCreate9Ex");
            return false;
        }
        d3d_ = d3d_ex;
    } else {
        auto create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(::GetProcAddress(d3d9, "Direct3DCreate9")));
        d3d_ = create != nullptr ? create(D3D_SDK_VERSION) : nullptr;
        if (d3d_ == nullptr) {
            std::snprintf(what, what_size, "Direct3DCreate9 failed");
            return false;
        }
    }
    // A pure device does no vertex processing in software and keeps no copy
    // of its states (nothing can read them back).
    const DWORD flags = options_.device == D3D9Options::Device::kPure
                            ? D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE
                            : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    D3DPRESENT_PARAMETERS pp = Params(window, width, height);
    HRESULT hr = E_FAIL;
    if (ex) {
        IDirect3DDevice9Ex* device = nullptr;
        hr = d3d_ex->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, flags, &pp, nullptr, &device);
        device_ = device;
    } else {
        hr = d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, flags, &pp, &device_);
    }
    if (FAILED(hr)) {
        device_ = nullptr;
        std::snprintf(what, what_size, "CreateDevice%s failed: HRESULT 0x%08lX", ex ? "Ex" : "",
                      static_cast<unsigned long>(hr));
        return false;
    }
    window_ = window;
    width_ = width;
    height_ = height;
    if (options_.present == D3D9Options::Present::kSwapChain && !MakeSwapChain()) {
        std::snprintf(what, what_size, "CreateAdditionalSwapChain failed");
        return false;
    }
    return true;
}

bool SceneD3D9::MakeSwapChain() {
    D3DPRESENT_PARAMETERS pp = Params(window_, width_, height_);
    return SUCCEEDED(device_->CreateAdditionalSwapChain(&pp, &swap_));
}

bool SceneD3D9::ResetIfLost() {
    const HRESULT state = device_->TestCooperativeLevel();
    if (state == D3D_OK) return true;
    if (state != D3DERR_DEVICENOTRESET) return false;  // lost: try again next frame
    // A reset needs every swap chain of the game's own released first.
    if (swap_ != nullptr) swap_->Release();
    swap_ = nullptr;
    D3DPRESENT_PARAMETERS pp = Params(nullptr, width_, height_);
    if (FAILED(device_->Reset(&pp))) return false;
    return options_.present != D3D9Options::Present::kSwapChain || MakeSwapChain();
}

void SceneD3D9::Frame(DWORD ms) {
    if (device_ == nullptr || !ResetIfLost()) return;
    IDirect3DSurface9* back = nullptr;
    if (swap_ != nullptr) {
        if (FAILED(swap_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back))) return;
        device_->SetRenderTarget(0, back);
    }
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(24, 48, 96), 1.0f, 0);
    if (SUCCEEDED(device_->BeginScene())) {
        UseFlatColourStates(device_);
        QuadBatch quads;
        const int ground = GroundTop(height_);
        quads.Add(0, static_cast<float>(ground), static_cast<float>(width_), static_cast<float>(height_ - ground),
                  D3DCOLOR_XRGB(40, 110, 50));
        for (int i = 0; i < 3; ++i) {
            const Square s = SquareAt(i, ms, width_, height_);
            quads.Add(static_cast<float>(s.x), static_cast<float>(s.y), static_cast<float>(s.size),
                      static_cast<float>(s.size), D3DCOLOR_XRGB(s.r, s.g, s.b));
        }
        quads.Draw(device_);
        device_->EndScene();
    }
    switch (options_.present) {
        case D3D9Options::Present::kDevice:
            device_->Present(nullptr, nullptr, nullptr, nullptr);
            break;
        case D3D9Options::Present::kEx:
            static_cast<IDirect3DDevice9Ex*>(device_)->PresentEx(nullptr, nullptr, nullptr, nullptr, 0);
            break;
        case D3D9Options::Present::kSwapChain:
            swap_->Present(nullptr, nullptr, nullptr, nullptr, 0);
            break;
    }
    if (back != nullptr) back->Release();
}

}  // namespace sample
