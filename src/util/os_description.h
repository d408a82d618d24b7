#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One-line English description of the running Windows, e.g.
// "Microsoft Windows 7 Ultimate Edition Service Pack 1 (build 7601), 64-bit".
// Cut silently at `capacity` units (terminator included). False when the
// version cannot be read or is not NT 5 or later; the buffer is untouched then.
bool GetOsDescription(wchar_t* buffer, std::size_t capacity);

namespace korv {

// What the description is made from. GetOsDescription gathers these from the
// running system; DescribeOs turns any set of them into the text, so the
// decision tables do not depend on the one Windows version a machine reports.
struct OsFacts {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
    std::uint32_t platform_id = 0;      // 2: the NT platform
    std::wstring service_pack;          // e.g. L"Service Pack 1"; may be empty
    std::uint16_t suite_mask = 0;
    std::uint8_t product_type = 0;      // 1: workstation
    std::uint16_t architecture = 0;     // 0 x86, 6 Itanium, 9 x64
    bool has_product_info = false;      // GetProductInfo could be looked up
    std::uint32_t product_number = 0;   // what GetProductInfo gave
    int server_r2_metric = 0;           // GetSystemMetrics(89), SM_SERVERR2
};

// Builds the description into buffer (bounded copy and appends, cut silently
// and always terminated). False, with the buffer untouched, when the facts are
// not NT 5 or later, or when the buffer cannot take any text (null, capacity 0
// or above 2147483647 units).
bool DescribeOs(const OsFacts& facts, wchar_t* buffer, std::size_t capacity);

}  // namespace korv
