// The sample game's scene, the same on each Direct3D generation: a device on
// the game's window, and frames of a fixed background (24, 48, 96) with a
// green ground and three coloured squares moving in the lower part of the
// picture. The top corners stay the background colour: that is where an
// overlay panel goes.
#pragma once

#include <windows.h>

#include <cmath>
#include <cstddef>

namespace sample {

class Scene {
public:
    Scene() = default;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    virtual ~Scene() = default;

    // Creates the device on `window` with a back buffer of width x height,
    // through the runtime `dll` the game loaded; false with *what set (a line
    // for the log) when it cannot.
    virtual bool Create(HMODULE dll, HWND window, UINT width, UINT height, char* what, size_t what_size) = 0;
    virtual bool Ready() const = 0;
    // Draws and presents one frame; `ms` is the time since the game started.
    virtual void Frame(DWORD ms) = 0;
};

// Where square i (0..2) of the scene is at time `ms`, in whole pixels.
struct Square {
    int x, y, size;
    unsigned char r, g, b;
};
inline Square SquareAt(int i, DWORD ms, UINT width, UINT height) {
    static const unsigned char colours[3][3] = {{220, 50, 50}, {60, 200, 90}, {240, 220, 60}};
    const float w = static_cast<float>(width), h = static_cast<float>(height), fi = static_cast<float>(i);
    const float t = static_cast<float>(ms) / 1000.0f;
    const int size = static_cast<int>(h * (0.12f + 0.03f * fi));
    const float x = (w - static_cast<float>(size)) * (0.5f + 0.5f * std::sin(t * (0.7f + 0.4f * fi) + fi * 2.1f));
    const float y = h * (0.45f + 0.14f * fi) - static_cast<float>(size) * 0.5f;
    return {static_cast<int>(x), static_cast<int>(y), size, colours[i][0], colours[i][1], colours[i][2]};
}
// The ground: the lowest tenth of the picture.
inline int GroundTop(UINT height) { return static_cast<int>(static_cast<float>(height) * 0.9f); }

}  // namespace sample
