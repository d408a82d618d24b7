#include "deps/dep_search.h"

#include <windows.h>

#include "base/paths.h"
#include "base/text.h"
#include "pe/pe_file.h"
#include "util/get_export.h"

namespace korvhost {

namespace {

constexpr wchar_t kKnownDllsKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs";

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty()) return name;
    const wchar_t last = folder.back();
    return last == L'\\' || last == L'/' ? folder + name : folder + L"\\" + name;
}

bool IsFile(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring Folder(UINT (WINAPI* get)(LPWSTR, UINT)) {
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT n = get(buffer, MAX_PATH);
    return n == 0 || n >= MAX_PATH ? std::wstring() : std::wstring(buffer, n);
}

// The KnownDLLs names (the values of the key; DllDirectory* name folders).
std::vector<std::wstring> ReadKnownDlls() {
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKnownDllsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return names;
    for (DWORD i = 0; i < 4096; ++i) {
        wchar_t value_name[256] = {};
        DWORD name_len = 255;
        wchar_t data[MAX_PATH + 1] = {};
        DWORD data_size = sizeof(data) - sizeof(wchar_t);
        DWORD type = 0;
        const LONG rc = ::RegEnumValueW(key, i, value_name, &name_len, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data), &data_size);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
        if (LowerW(value_name).rfind(L"dlldirectory", 0) == 0) continue;
        data[data_size / sizeof(wchar_t) < MAX_PATH ? data_size / sizeof(wchar_t) : MAX_PATH] = 0;
        const std::wstring name = LowerW(data);
        if (!name.empty()) names.push_back(name);
    }
    ::RegCloseKey(key);
    return names;
}

bool IsWow64() {
    BOOL wow = FALSE;
    return ::IsWow64Process(::GetCurrentProcess(), &wow) && wow;
}

}  // namespace

bool IsApiSetName(const std::string& dll) {
    const std::string name = Lower(dll);
    return name.rfind("api-ms-win-", 0) == 0 || name.rfind("ext-ms-win-", 0) == 0;
}

bool IsCrtApiSet(const std::string& dll) { return Lower(dll).rfind("api-ms-win-crt-", 0) == 0; }

bool ApiSetPresent(const std::string& dll, const SearchContext& c) {
    std::string name = Lower(dll);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0) name.resize(name.size() - 4);
    for (const auto& absent : c.absent_api_sets) {
        std::string a = Lower(absent);
        if (a.size() > 4 && a.compare(a.size() - 4, 4, ".dll") == 0) a.resize(a.size() - 4);
        if (a == name) return false;
    }
    // Documented with a counted string and an NTSTATUS-style result
    // (negative: the question could not be answered).
    struct CountedName {
        USHORT length;
        USHORT maximum;
        PWSTR buffer;
    };
    using Query = LONG(WINAPI*)(const CountedName*, BOOLEAN*);
    using Implemented = BOOL(WINAPI*)(const char*);
    // The contract that documents the query (its host differs between
    // Windows versions: it is found through the set itself), and
    // IsApiSetImplemented where a Windows has that instead.
    static const Query query = [] {
        HMODULE apiquery =
            ::LoadLibraryExW(L"api-ms-win-core-apiquery-l1-1-0.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        Query q = korv::get_export<Query>(apiquery, "ApiSetQueryApiSetPresence");
        if (q == nullptr) q = korv::get_export<Query>(::GetModuleHandleW(L"kernelbase.dll"), "ApiSetQueryApiSetPresence");
        return q;
    }();
    static const Implemented implemented =
        korv::get_export<Implemented>(::GetModuleHandleW(L"kernelbase.dll"), "IsApiSetImplemented");
    std::wstring wide = Widen(name);
    if (query != nullptr && wide.size() < 0x7FFF) {
        const CountedName counted{static_cast<USHORT>(wide.size() * sizeof(wchar_t)),
                                  static_cast<USHORT>(wide.size() * sizeof(wchar_t)), &wide[0]};
        BOOLEAN present = FALSE;
        if (query(&counted, &present) >= 0) return present != FALSE;
    }
    if (implemented != nullptr) return implemented(name.c_str()) != FALSE;
    if (c.system_folder.empty()) return true;  // nothing to ask: not a cause korvhost can name
    if (IsCrtApiSet(name)) return IsFile(Join(c.system_folder, L"ucrtbase.dll"));
    return IsFile(Join(c.system_folder, Widen(name) + L".dll"));
}

void FillSystemFolders(SearchContext* c) {
    c->system_filled = true;
    c->windows_folder = WindowsFolder();
    const WORD own = OwnMachine();
    const WORD machine = c->machine != 0 ? c->machine : own;
    if (machine == own) {
        // A 32-bit korvhost on 64-bit Windows sees SysWOW64 here, which is
        // also the 32-bit game's.
        c->system_folder = Folder(::GetSystemDirectoryW);
    } else if (machine == IMAGE_FILE_MACHINE_I386 && own == IMAGE_FILE_MACHINE_AMD64) {
        c->system_folder = Folder(::GetSystemWow64DirectoryW);  // empty where 32-bit programs cannot run
    } else if (machine == IMAGE_FILE_MACHINE_AMD64 && own == IMAGE_FILE_MACHINE_I386 && IsWow64() &&
               !c->windows_folder.empty()) {
        // The documented alias through which a 32-bit program sees the
        // 64-bit system folder.
        const std::wstring native = Join(c->windows_folder, L"Sysnative");
        const DWORD attributes = ::GetFileAttributesW(native.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            c->system_folder = native;
    }
    static const std::vector<std::wstring> known = ReadKnownDlls();
    c->known_dlls = known;
}

std::vector<std::wstring> SearchFolders(const SearchContext& c) {
    std::vector<std::wstring> folders;
    auto add = [&folders](const std::wstring& folder) {
        if (folder.empty()) return;
        for (const auto& f : folders)
            if (LowerW(f) == LowerW(folder)) return;
        folders.push_back(folder);
    };
    add(c.game_folder);
    if (c.system_folder.empty())
        add(std::wstring(L"(the system folder for ") + Widen(MachineName(c.machine)) +
            L" modules: not available on this Windows)");
    else
        add(c.system_folder);
    add(c.windows_folder);
    add(c.current_folder);
    for (const auto& p : c.path) add(p);
    return folders;
}

bool LocateDll(const std::string& dll, const SearchContext& c, Located* found) {
    *found = Located();
    if (IsApiSetName(dll)) {
        found->kind = Located::kApiSet;
        found->system = true;
        return ApiSetPresent(dll, c);
    }
    std::wstring name = Widen(dll);
    if (name.find(L'.') == std::wstring::npos) name += L".dll";
    const std::wstring lower = LowerW(name);
    // A name with a folder in it is not searched for; it is where it says
    // (relative to the current folder).
    if (name.find_first_of(L"\\/") != std::wstring::npos) {
        const std::wstring path = name.find(L':') != std::wstring::npos ? name : Join(c.current_folder, name);
        if (!IsFile(path)) return false;
        found->path = path;
        return true;
    }
    for (const auto& m : c.loaded) {
        if (LowerW(FileName(m.path)) == lower) {
            found->kind = Located::kLoaded;
            found->path = m.path;
            // Only the system's own DLLs are taken on trust: one the game or
            // a module brought from its own folder (perhaps by the very load
            // being explained) is read and checked like any other.
            found->system = InFolder(m.path, c.windows_folder);
            return true;
        }
    }
    for (const auto& k : c.known_dlls) {
        if (k == lower) {
            found->kind = Located::kKnown;
            found->system = true;
            const std::wstring path = Join(c.system_folder, name);
            if (!c.system_folder.empty() && IsFile(path)) found->path = path;
            return true;
        }
    }
    const std::wstring in_system = c.system_folder.empty() ? std::wstring() : Join(c.system_folder, name);
    const std::wstring in_windows = c.windows_folder.empty() ? std::wstring() : Join(c.windows_folder, name);
    std::vector<std::wstring> candidates;
    if (!c.game_folder.empty()) candidates.push_back(Join(c.game_folder, name));
    if (!in_system.empty()) candidates.push_back(in_system);
    if (!in_windows.empty()) candidates.push_back(in_windows);
    if (!c.current_folder.empty()) candidates.push_back(Join(c.current_folder, name));
    for (const auto& p : c.path)
        if (!p.empty()) candidates.push_back(Join(p, name));
    for (const auto& path : candidates) {
        if (!IsFile(path)) continue;
        found->path = path;
        found->system = path == in_system || path == in_windows;
        return true;
    }
    return false;
}

}  // namespace korvhost
