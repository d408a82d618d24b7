#include "crash/system_identity.h"

#include "util/get_export.h"

namespace korvhost {

namespace {

WORD MachineOfArchitecture(WORD architecture) {
    switch (architecture) {
        case PROCESSOR_ARCHITECTURE_INTEL: return IMAGE_FILE_MACHINE_I386;
        case PROCESSOR_ARCHITECTURE_AMD64: return IMAGE_FILE_MACHINE_AMD64;
        case PROCESSOR_ARCHITECTURE_ARM: return IMAGE_FILE_MACHINE_ARMNT;
        case PROCESSOR_ARCHITECTURE_IA64: return IMAGE_FILE_MACHINE_IA64;
        case 12: return 0xAA64;  // ARM64
        default: return IMAGE_FILE_MACHINE_UNKNOWN;
    }
}

}  // namespace

WORD ProcessMachine(HANDLE process) {
    // Windows 10 1511 and later name both machines.
    using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    const auto is_wow64_2 = korv::get_export<IsWow64Process2Fn>(::GetModuleHandleW(L"kernel32.dll"), "IsWow64Process2");
    USHORT process_machine = 0;
    USHORT native_machine = 0;
    if (is_wow64_2 != nullptr && is_wow64_2(process, &process_machine, &native_machine))
        return process_machine != IMAGE_FILE_MACHINE_UNKNOWN ? process_machine : native_machine;
    // Earlier systems run only x86 code under WOW64.
    BOOL wow = FALSE;
    if (::IsWow64Process(process, &wow) && wow) return IMAGE_FILE_MACHINE_I386;
    SYSTEM_INFO si{};
    ::GetNativeSystemInfo(&si);
    return MachineOfArchitecture(si.wProcessorArchitecture);
}

WORD ArchitectureOf(WORD machine) {
    switch (machine) {
        case IMAGE_FILE_MACHINE_I386: return PROCESSOR_ARCHITECTURE_INTEL;
        case IMAGE_FILE_MACHINE_AMD64: return PROCESSOR_ARCHITECTURE_AMD64;
        case IMAGE_FILE_MACHINE_ARMNT: return PROCESSOR_ARCHITECTURE_ARM;
        case IMAGE_FILE_MACHINE_IA64: return PROCESSOR_ARCHITECTURE_IA64;
        case 0xAA64: return 12;  // ARM64
        default: return PROCESSOR_ARCHITECTURE_UNKNOWN;
    }
}

OSVERSIONINFOEXW SystemVersion() {
    OSVERSIONINFOEXW v{};
    v.dwOSVersionInfoSize = sizeof(v);
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    const auto rtl_get_version = korv::get_export<RtlGetVersionFn>(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
    if (rtl_get_version != nullptr && rtl_get_version(&v) == 0) return v;
    v = OSVERSIONINFOEXW{};
    v.dwOSVersionInfoSize = sizeof(v);
    if (!::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&v))) v = OSVERSIONINFOEXW{};
    return v;
}

}  // namespace korvhost
