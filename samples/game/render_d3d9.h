// The sample game's Direct3D 9 scene (see scene.h).
#pragma once

#include "scene.h"

struct IDirect3D9;
struct IDirect3DDevice9;

namespace sample {

class SceneD3D9 : public Scene {
public:
    SceneD3D9() = default;
    ~SceneD3D9() override;

    bool Create(HMODULE d3d9, HWND window, UINT width, UINT height, char* what, size_t what_size) override;
    bool Ready() const override { return device_ != nullptr; }
    void Frame(DWORD ms) override;

private:
    bool ResetIfLost();

    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    UINT width_ = 0;
    UINT height_ = 0;
};

}  // namespace sample
