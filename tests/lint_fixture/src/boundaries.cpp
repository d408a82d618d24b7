// Boundaries the callback check must refuse, one fault each (sources for
// tools/lint/callback_boundaries.sh only; never compiled).
extern "C" int __cdecl Destroy() { try { return 0; } catch (...) { return 0; } }
extern "C" HMODULE __cdecl GetHzhd3dModule() noexcept { return FindModule(); }
extern "C" int __cdecl InstallHook() noexcept { try { return 0; } catch (const int&) { return 0; } }
extern "C" int __cdecl RestartHook() noexcept { try { return 0; } catch (...) { return 0; } }
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) noexcept { try { return TRUE; } catch (...) { return TRUE; } }
static BOOL WindowProc(HWND window, LPARAM) noexcept { return IsWindowVisible(window); }
void Walk() { EnumWindows(WindowProc, 0); }
// A body that only returns a constant runs nothing that could throw.
static BOOL CALLBACK ChildProc(HWND, LPARAM) noexcept { return TRUE; }
static BOOL CALLBACK ThrowingProc(HWND, LPARAM) noexcept { return Check() ? TRUE : FALSE; }
