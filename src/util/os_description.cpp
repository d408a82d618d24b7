#include "util/os_description.h"

#include <windows.h>

#include <cwchar>

#include "util/get_export.h"

namespace korv {

namespace {

// Largest capacity the bounded text operations accept, as the platform's
// StringCch functions do.
constexpr std::size_t kMaxCch = 2147483647;

// Bounded text in a caller's buffer: copy and append never write past the
// capacity and always leave the text terminated; what does not fit is cut.
class BoundedText {
public:
    BoundedText(wchar_t* buffer, std::size_t capacity) : buf_(buffer), cap_(capacity) {}

    void copy(const wchar_t* text) {
        buf_[0] = L'\0';
        append(text);
    }

    void append(const wchar_t* text) {
        std::size_t len = wcsnlen(buf_, cap_);
        if (len >= cap_) return;  // not terminated within the capacity: leave it alone
        for (; len + 1 < cap_ && *text != L'\0'; ++len, ++text) buf_[len] = *text;
        buf_[len] = L'\0';
    }

private:
    wchar_t* buf_;
    std::size_t cap_;
};

constexpr WORD kSuiteEnterprise = 0x0002;
constexpr WORD kSuiteDatacenter = 0x0080;
constexpr WORD kSuitePersonal = 0x0200;
constexpr WORD kSuiteBlade = 0x0400;
constexpr WORD kSuiteStorageServer = 0x2000;
constexpr WORD kSuiteComputeServer = 0x4000;
constexpr WORD kSuiteHomeServer = 0x8000;

constexpr WORD kArchX86 = 0;
constexpr WORD kArchItanium = 6;
constexpr WORD kArchX64 = 9;

constexpr BYTE kWorkstation = 1;

const wchar_t* version6_name(const OsFacts& f) {
    const bool workstation = f.product_type == kWorkstation;
    switch (f.minor) {
        case 0: return workstation ? L"Windows Vista " : L"Windows Server 2008 ";
        case 1: return workstation ? L"Windows 7 " : L"Windows Server 2008 R2 ";
        case 2: return workstation ? L"Windows 8 " : L"Windows Server 2008 R2 ";
        default: return L"";
    }
}

const wchar_t* edition_name(std::uint32_t product) {
    switch (product) {
        case 1: return L"Ultimate Edition";
        case 2: return L"Home Basic Edition";
        case 3: return L"Home Premium Edition";
        case 4: return L"Enterprise Edition";
        case 6: return L"Business Edition";
        case 7: return L"Standard Edition";
        case 8: return L"Datacenter Edition";
        case 9: return L"Small Business Server";
        case 10: return L"Enterprise Edition";
        case 11: return L"Starter Edition";
        case 12: return L"Datacenter Edition (core installation)";
        case 13: return L"Standard Edition (core installation)";
        case 14: return L"Enterprise Edition (core installation)";
        case 15: return L"Enterprise Edition for Itanium-based Systems";
        case 17: return L"Web Server Edition";
        case 18: return L"Cluster Server Edition";
        case 25: return L"Small Business Server Premium Edition";
        case 48: return L"Professional";
        default: return L"";
    }
}

const wchar_t* server2003_name(const OsFacts& f) {
    if (f.server_r2_metric != 0) return L"Windows Server 2003 R2, ";
    if (f.suite_mask & kSuiteStorageServer) return L"Windows Storage Server 2003";
    if (f.suite_mask & kSuiteHomeServer) return L"Windows Home Server";
    if (f.product_type == kWorkstation && f.architecture == kArchX64) return L"Windows XP Professional x64 Edition";
    return L"Windows Server 2003, ";
}

const wchar_t* server2003_edition(const OsFacts& f) {
    const WORD suite = f.suite_mask;
    if (f.architecture == kArchItanium) {
        if (suite & kSuiteDatacenter) return L"Datacenter Edition for Itanium-based Systems";
        if (suite & kSuiteEnterprise) return L"Enterprise Edition for Itanium-based Systems";
        return L"";
    }
    if (f.architecture == kArchX64) {
        if (suite & kSuiteDatacenter) return L"Datacenter x64 Edition";
        if (suite & kSuiteEnterprise) return L"Enterprise x64 Edition";
        return L"Standard x64 Edition";
    }
    if (suite & kSuiteComputeServer) return L"Compute Cluster Edition";
    if (suite & kSuiteDatacenter) return L"Datacenter Edition";
    if (suite & kSuiteEnterprise) return L"Enterprise Edition";
    if (suite & kSuiteBlade) return L"Web Edition";
    return L"Standard Edition";
}

void append_version5(const OsFacts& f, BoundedText& text) {
    switch (f.minor) {
        case 2:
            text.append(server2003_name(f));
            if (f.product_type != kWorkstation) text.append(server2003_edition(f));
            break;
        case 1:
            text.append(L"Windows XP ");
            text.append((f.suite_mask & kSuitePersonal) ? L"Home Edition" : L"Professional");
            break;
        case 0:
            text.append(L"Windows 2000 ");
            if (f.product_type == kWorkstation)
                text.append(L"Professional");
            else if (f.suite_mask & kSuiteDatacenter)
                text.append(L"Datacenter Server");
            else if (f.suite_mask & kSuiteEnterprise)
                text.append(L"Advanced Server");
            else
                text.append(L"Server");
            break;
        default:
            break;
    }
}

}  // namespace

bool DescribeOs(const OsFacts& f, wchar_t* buffer, std::size_t capacity) {
    if (buffer == nullptr || capacity == 0 || capacity > kMaxCch) return false;
    if (f.platform_id != VER_PLATFORM_WIN32_NT || f.major <= 4) return false;

    BoundedText text(buffer, capacity);
    text.copy(L"Microsoft ");

    if (f.major == 6) {
        text.append(version6_name(f));
        if (f.has_product_info) text.append(edition_name(f.product_number));
    } else if (f.major == 5) {
        append_version5(f, text);
    }

    if (!f.service_pack.empty()) {
        text.append(L" ");
        text.append(f.service_pack.c_str());
    }

    wchar_t build[80] = {};
    std::swprintf(build, 80, L" (build %u)", static_cast<unsigned>(f.build));
    text.append(build);

    if (f.major >= 6) {
        if (f.architecture == kArchX64)
            text.append(L", 64-bit");
        else if (f.architecture == kArchX86)
            text.append(L", 32-bit");
    }
    return true;
}

}  // namespace korv

namespace {

using GetNativeSystemInfoFn = void(WINAPI*)(LPSYSTEM_INFO);
using GetProductInfoFn = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, PDWORD);

}  // namespace

bool GetOsDescription(wchar_t* buffer, std::size_t capacity) {
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
    if (!::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) {
        version = OSVERSIONINFOEXW{};
        version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
        if (!::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) return false;
    }

    SYSTEM_INFO system = {};
    HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    if (auto native = korv::get_export<GetNativeSystemInfoFn>(kernel32, "GetNativeSystemInfo"))
        native(&system);
    else
        ::GetSystemInfo(&system);

    korv::OsFacts facts;
    facts.major = version.dwMajorVersion;
    facts.minor = version.dwMinorVersion;
    facts.build = version.dwBuildNumber;
    facts.platform_id = version.dwPlatformId;
    facts.service_pack.assign(version.szCSDVersion, wcsnlen(version.szCSDVersion, 128));
    facts.suite_mask = version.wSuiteMask;
    facts.product_type = version.wProductType;
    facts.architecture = system.wProcessorArchitecture;
    if (facts.major == 6) {
        if (auto product_info = korv::get_export<GetProductInfoFn>(kernel32, "GetProductInfo")) {
            DWORD product = 0;
            product_info(facts.major, facts.minor, 0, 0, &product);
            facts.has_product_info = true;
            facts.product_number = product;
        }
    }
    if (facts.major == 5 && facts.minor == 2) facts.server_r2_metric = ::GetSystemMetrics(89);
    return korv::DescribeOs(facts, buffer, capacity);
}
