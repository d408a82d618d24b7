#include "render_d3d9.h"

#include <d3d9.h>

#include <cstdio>

#include "d3d9_quads.h"

namespace sample {

namespace {

using CreateFn = IDirect3D9*(WINAPI*)(UINT);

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
    if (device_ != nullptr) device_->Release();
    if (d3d_ != nullptr) d3d_->Release();
}

bool SceneD3D9::Create(HMODULE d3d9, HWND window, UINT width, UINT height, char* what, size_t what_size) {
    // Looked up by name: the game decides at run time which runtime it uses.
    auto create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(::GetProcAddress(d3d9, "Direct3DCreate9")));
    if (create == nullptr) {
        std::snprintf(what, what_size, "d3d9.dll has no Direct3DCreate9");
        return false;
    }
    d3d_ = create(D3D_SDK_VERSION);
    if (d3d_ == nullptr) {
        std::snprintf(what, what_size, "Direct3DCreate9 failed");
        return false;
    }
    D3DPRESENT_PARAMETERS pp = Params(window, width, height);
    const HRESULT hr = d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                          D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_);
    if (FAILED(hr)) {
        device_ = nullptr;
        std::snprintf(what, what_size, "CreateDevice failed: HRESULT 0x%08lX", static_cast<unsigned long>(hr));
        return false;
    }
    width_ = width;
    height_ = height;
    return true;
}

bool SceneD3D9::ResetIfLost() {
    const HRESULT state = device_->TestCooperativeLevel();
    if (state == D3D_OK) return true;
    if (state != D3DERR_DEVICENOTRESET) return false;  // lost: try again next frame
    D3DPRESENT_PARAMETERS pp = Params(nullptr, width_, height_);
    return SUCCEEDED(device_->Reset(&pp));
}

void SceneD3D9::Frame(DWORD ms) {
    if (device_ == nullptr || !ResetIfLost()) return;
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
    device_->Present(nullptr, nullptr, nullptr, nullptr);
}

}  // namespace sample
