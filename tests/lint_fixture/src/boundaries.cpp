// Boundaries the callback check must refuse, one fault each (sources for
// tools/lint/callback_boundaries.sh only; never compiled).
extern "C" int __cdecl Destroy() { try { return 0; } catch (...) { return 0; } }
extern "C" HMODULE __cdecl GetHzhd3dModule() noexcept { return nullptr; }
extern "C" int __cdecl InstallHook() noexcept { try { return 0; } catch (const int&) { return 0; } }
extern "C" int __cdecl RestartHook() noexcept { try { return 0; } catch (...) { return 0; } }
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) noexcept { try { return TRUE; } catch (...) { return TRUE; } }
static BOOL WindowProc(HWND, LPARAM) noexcept { return TRUE; }
void Walk() { EnumWindows(WindowProc, 0); }
