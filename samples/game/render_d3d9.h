// The sample game's Direct3D 9 scene: a device on the game's window, and a
// frame of a fixed background with a few coloured rectangles moving in the
// lower part of the picture (the corners above stay the background colour,
// which is where an overlay panel goes).
#pragma once

#include <windows.h>

struct IDirect3D9;
struct IDirect3DDevice9;

namespace sample {

class SceneD3D9 {
public:
    SceneD3D9() = default;
    SceneD3D9(const SceneD3D9&) = delete;
    SceneD3D9& operator=(const SceneD3D9&) = delete;
    ~SceneD3D9();

    // Creates the device on `window` with a back buffer of width x height;
    // false with *what set (a line for the log) when it cannot.
    bool Create(HMODULE d3d9, HWND window, UINT width, UINT height, char* what, size_t what_size);
    bool Ready() const { return device_ != nullptr; }
    // Draws and presents one frame; `ms` is the time since the game started.
    void Frame(DWORD ms);

private:
    bool ResetIfLost();

    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    UINT width_ = 0;
    UINT height_ = 0;
};

}  // namespace sample
