// Comparing the installed loader and korvhost with the hash list their
// release archive carries.
#include "check/release_files.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/console.h"
#include "base/paths.h"
#include "base/release.h"
#include "base/text.h"
#include "pe/pe_file.h"
#include "util/file_version.h"

namespace korvhost {

namespace {

constexpr DWORD kChunk = 64 * 1024;
// A release lists a few dozen files; anything larger is not its list.
constexpr LONGLONG kListLimit = 1024 * 1024;

struct HandleCloser {
    void operator()(void* h) const { ::CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

Handle OpenForReading(const std::wstring& path) {
    // Shared for reading and deleting: the running korvhost.exe and a loader
    // a game has mapped can still be read.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

class Sha256 {
public:
    Sha256() {
        if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg_, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
            alg_ = nullptr;
            return;
        }
        if (!BCRYPT_SUCCESS(::BCryptCreateHash(alg_, &hash_, nullptr, 0, nullptr, 0, 0))) hash_ = nullptr;
    }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256() {
        if (hash_ != nullptr) ::BCryptDestroyHash(hash_);
        if (alg_ != nullptr) ::BCryptCloseAlgorithmProvider(alg_, 0);
    }
    bool ok() const { return hash_ != nullptr; }
    bool Add(const BYTE* data, ULONG size) {
        return BCRYPT_SUCCESS(::BCryptHashData(hash_, const_cast<PUCHAR>(data), size, 0));
    }
    bool Finish(std::string* hex) {
        UCHAR digest[32] = {};
        if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash_, digest, sizeof(digest), 0))) return false;
        hex->clear();
        for (const UCHAR b : digest) {
            char two[3] = {};
            std::snprintf(two, sizeof(two), "%02x", b);
            hex->append(two, 2);
        }
        return true;
    }

private:
    BCRYPT_ALG_HANDLE alg_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
};

bool ReadSmallFile(const std::wstring& path, std::string* text, DWORD* error) {
    const Handle h = OpenForReading(path);
    if (!h) {
        *error = ::GetLastError();
        return false;
    }
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(h.get(), &size) || size.QuadPart > kListLimit) {
        *error = size.QuadPart > kListLimit ? static_cast<DWORD>(ERROR_FILE_TOO_LARGE) : ::GetLastError();
        return false;
    }
    text->assign(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (!text->empty() && !::ReadFile(h.get(), &(*text)[0], static_cast<DWORD>(text->size()), &got, nullptr)) {
        *error = ::GetLastError();
        return false;
    }
    text->resize(got);
    return true;
}

std::string Folder(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return Narrow(slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash));
}

std::wstring OwnPath() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) return std::wstring(buf.data(), n);
        if (buf.size() >= 32768) return {};
        buf.resize(buf.size() * 2);
    }
}

std::string Normalized(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    while (name.rfind("./", 0) == 0) name.erase(0, 2);
    return Lower(name);
}

// One installed file and the release it claims to come from.
struct Installed {
    std::string label;   // its name in the archive: "KorvantisLoader.dll", "korvhost.exe"
    std::wstring path;   // on this machine
    std::string version; // of its release; empty when unknown
    WORD machine = 0;
};

void Compare(const Installed& file, const std::vector<std::string>& folders, Findings* f) {
    const std::string prefix = "  " + file.label + " release hash: ";
    if (file.machine == 0) {
        Out(prefix + "not compared: it is not a Windows module");
        return;
    }
    if (file.version.empty()) {
        Out(prefix + "not compared: it has no FileVersion, which names its release's list");
        return;
    }
    const std::string list_name = ReleaseListName(file.version, file.machine);
    std::string list_path;
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "\\" + list_name;
        if (FileExists(Widen(candidate))) {
            list_path = candidate;
            break;
        }
    }
    if (list_path.empty()) {
        std::string where;
        for (const std::string& folder : folders) where += (where.empty() ? "" : " or ") + folder;
        Out(prefix + "not compared: no " + list_name + " in " + where + " (it comes in the release archive; copy it " +
            "beside " + file.label + " to compare)");
        return;
    }
    std::string text;
    DWORD error = 0;
    if (!ReadSmallFile(Widen(list_path), &text, &error)) {
        Out(prefix + "not compared: " + list_path + " could not be read (error " + std::to_string(error) + ")");
        return;
    }
    const std::string expected = ListedHash(text, file.label);
    if (expected.empty()) {
        Out(prefix + "not compared: " + list_path + " has no line for " + file.label);
        return;
    }
    std::string found;
    if (!Sha256OfFile(file.path, &found, &error)) {
        Out(prefix + "not compared: " + Narrow(file.path) + " could not be read (error " + std::to_string(error) +
            ")");
        return;
    }
    if (found == expected) {
        Out(prefix + "matches " + list_path);
        return;
    }
    Out(prefix + "DIFFERS from " + list_path);
    const std::string archive = ReleaseFolder(file.version, file.machine) + ".zip";
    f->Finding(Narrow(file.path), "", "",
               "is not the file of release " + file.version + ": expected SHA-256 " + expected + " (" + list_path +
                   "), found " + found + "; it was changed or damaged after the release was made",
               "reinstall " + file.label + " from " + archive);
}

}  // namespace

bool Sha256OfFile(const std::wstring& path, std::string* hex, DWORD* error) {
    const Handle h = OpenForReading(path);
    if (!h) {
        *error = ::GetLastError();
        return false;
    }
    Sha256 sha;
    if (!sha.ok()) {
        *error = ERROR_NOT_SUPPORTED;
        return false;
    }
    std::vector<BYTE> buf(kChunk);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(h.get(), buf.data(), kChunk, &got, nullptr)) {
            *error = ::GetLastError();
            return false;
        }
        if (got == 0) break;
        if (!sha.Add(buf.data(), got)) {
            *error = ERROR_INVALID_DATA;
            return false;
        }
    }
    if (!sha.Finish(hex)) {
        *error = ERROR_INVALID_DATA;
        return false;
    }
    return true;
}

std::string ReleaseListName(const std::string& version, WORD machine) {
    return ReleaseFolder(version, machine) + ".sha256";
}

std::string ListedHash(const std::string& list_text, const std::string& name) {
    const std::string wanted = Normalized(name);
    std::size_t at = 0;
    while (at < list_text.size()) {
        std::size_t end = list_text.find('\n', at);
        if (end == std::string::npos) end = list_text.size();
        std::string line = list_text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "<64 hex digits> <' ' or '*'><path>", as sha256sum writes it.
        if (line.size() < 67 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) continue;
        const std::string hash = Lower(line.substr(0, 64));
        if (hash.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
        if (Normalized(line.substr(66)) == wanted) return hash;
    }
    return {};
}

void CompareReleaseFiles(const std::wstring& loader_path, Findings* f) {
    const std::wstring self = OwnPath();
    const std::string loader_folder = Folder(loader_path);
    const std::string own_folder = self.empty() ? loader_folder : Folder(self);
    std::vector<std::string> loader_first = {loader_folder};
    std::vector<std::string> own_first = {own_folder};
    if (!SamePath(Widen(loader_folder), Widen(own_folder))) {
        loader_first.push_back(own_folder);
        own_first.push_back(loader_folder);
    }

    if (FileExists(loader_path)) {
        Installed loader;
        loader.label = "KorvantisLoader.dll";
        loader.path = loader_path;
        std::wstring version;
        GetFileVersionString(loader_path, version);
        loader.version = Narrow(version);
        loader.machine = PeMachine(loader_path);
        Compare(loader, loader_first, f);
    }
    if (!self.empty()) {
        Installed host;
        host.label = "korvhost.exe";
        host.path = self;
        host.version = KORV_HOST_VERSION;
        host.machine = OwnMachine();
        Compare(host, own_first, f);
    }
}

}  // namespace korvhost
