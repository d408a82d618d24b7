// The sample game's Direct3D 9 scene (see scene.h), on the device kind and
// through the presentation method a game chooses.
#pragma once

#include "scene.h"

struct IDirect3D9;
struct IDirect3DDevice9;
struct IDirect3DSwapChain9;

namespace sample {

struct D3D9Options {
    enum class Device { kHal, kPure, kEx } device = Device::kHal;
    // kDevice: IDirect3DDevice9::Present; kEx: IDirect3DDevice9Ex::PresentEx
    // (an Ex device only); kSwapChain: an additional swap chain on the
    // window, rendered into and presented through IDirect3DSwapChain9::Present.
    enum class Present { kDevice, kEx, kSwapChain } present = Present::kDevice;
};

class SceneD3D9 : public Scene {
public:
    explicit SceneD3D9(D3D9Options options) : options_(options) {}
    ~SceneD3D9() override;

    bool Create(HMODULE d3d9, HWND window, UINT width, UINT height, char* what, size_t what_size) override;
    bool Ready() const override { return device_ != nullptr; }
    void Frame(DWORD ms) override;

private:
    bool ResetIfLost();
    bool MakeSwapChain();

    D3D9Options options_;
    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    IDirect3DSwapChain9* swap_ = nullptr;  // kSwapChain only
    HWND window_ = nullptr;
    UINT width_ = 0;
    UINT height_ = 0;
};

}  // namespace sample
