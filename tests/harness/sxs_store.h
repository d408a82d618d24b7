// A side-by-side assembly laid out in the Windows store of the test's prefix
// as Windows lays it: WinSxS\Manifests\<folder>.manifest and
// WinSxS\<folder>\dep_helper.dll. The fixture needs_sxs.dll names it in its
// embedded manifest (fixtures/deps/needs_sxs.manifest.in). Removed again on
// destruction.
#pragma once

#include <windows.h>

#include <string>

#include "harness/files.h"

namespace korvtest {

// The machine as side-by-side manifests name it.
#ifdef _WIN64
inline constexpr char kSxsArch[] = "amd64";
#else
inline constexpr char kSxsArch[] = "x86";
#endif

class SxsStoreEntry {
public:
    // With `with_dll` false the assembly lacks the DLL its manifest names.
    explicit SxsStoreEntry(bool with_dll = true) {
        wchar_t windows[MAX_PATH] = {};
        const UINT n = ::GetWindowsDirectoryW(windows, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return;
        const std::wstring sxs = std::wstring(windows) + L"\\winsxs";
        const std::wstring folder =
            Widen(kSxsArch) + L"_korvantis.test.sxshelper_1d0e4c5a3b2f6e7d_1.0.0.0_none_deadbeef";
        manifest_ = sxs + L"\\manifests\\" + folder + L".manifest";
        dir_ = sxs + L"\\" + folder;
        MakeDirs(sxs + L"\\manifests");
        MakeDirs(dir_);
        ok_ = WriteTextFile(manifest_, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                                   "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" "
                                                   "manifestVersion=\"1.0\">\n"
                                                   "  <assemblyIdentity type=\"win32\" name=\"Korvantis.Test.SxsHelper\" "
                                                   "version=\"1.0.0.0\" processorArchitecture=\"") +
                                           kSxsArch +
                                           "\" publicKeyToken=\"1d0e4c5a3b2f6e7d\"/>\n"
                                           "  <file name=\"dep_helper.dll\"/>\n</assembly>\n");
        if (with_dll) ok_ = ok_ && CopyInto(Fixture(L"deps\\lib\\dep_helper.dll"), dll());
    }
    ~SxsStoreEntry() {
        ::DeleteFileW(dll().c_str());
        ::RemoveDirectoryW(dir_.c_str());
        ::DeleteFileW(manifest_.c_str());
    }
    SxsStoreEntry(const SxsStoreEntry&) = delete;
    SxsStoreEntry& operator=(const SxsStoreEntry&) = delete;

    bool ok() const { return ok_; }
    std::wstring dll() const { return dir_ + L"\\dep_helper.dll"; }
    const std::wstring& dir() const { return dir_; }

private:
    std::wstring manifest_;
    std::wstring dir_;
    bool ok_ = false;
};

}  // namespace korvtest
