// The operating-system description: its decision tables fed with chosen
// facts, the bounded text, and the real call on this machine.
#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>

#include "harness/files.h"
#include "util/os_description.h"

using korv::OsFacts;

namespace {

constexpr std::uint16_t kX86 = 0, kItanium = 6, kX64 = 9;
constexpr std::uint8_t kWorkstation = 1, kServer = 3;

OsFacts Facts(std::uint32_t major, std::uint32_t minor, std::uint8_t product_type, std::uint16_t arch,
              std::uint32_t build, const wchar_t* service_pack = L"") {
    OsFacts f;
    f.platform_id = 2;
    f.major = major;
    f.minor = minor;
    f.product_type = product_type;
    f.architecture = arch;
    f.build = build;
    f.service_pack = service_pack;
    return f;
}

OsFacts WithProduct(OsFacts f, std::uint32_t product) {
    f.has_product_info = true;
    f.product_number = product;
    return f;
}

OsFacts WithSuite(OsFacts f, std::uint16_t suite) {
    f.suite_mask = suite;
    return f;
}

std::wstring Describe(const OsFacts& f, std::size_t capacity = 512) {
    std::vector<wchar_t> buf(capacity + 1, L'#');
    buf[capacity] = L'\0';
    if (!korv::DescribeOs(f, buf.data(), capacity)) return L"<false>";
    EXPECT_EQ(buf[capacity], L'\0') << "wrote past the capacity";
    return buf.data();
}

}  // namespace

TEST(OsDescription, VersionSixNamesAndEditions) {
    struct Case {
        OsFacts facts;
        std::wstring expected;
    };
    const Case cases[] = {
        {WithProduct(Facts(6, 1, kWorkstation, kX64, 7601, L"Service Pack 1"), 1),
         L"Microsoft Windows 7 Ultimate Edition Service Pack 1 (build 7601), 64-bit"},
        {WithProduct(Facts(6, 0, kWorkstation, kX86, 6002, L"Service Pack 2"), 3),
         L"Microsoft Windows Vista Home Premium Edition Service Pack 2 (build 6002), 32-bit"},
        {WithProduct(Facts(6, 0, kServer, kX64, 6001), 8),
         L"Microsoft Windows Server 2008 Datacenter Edition (build 6001), 64-bit"},
        {WithProduct(Facts(6, 2, kWorkstation, kX64, 9200), 48), L"Microsoft Windows 8 Professional (build 9200), 64-bit"},
        {WithProduct(Facts(6, 2, kServer, kX64, 9200), 7),
         L"Microsoft Windows Server 2008 R2 Standard Edition (build 9200), 64-bit"},
        {WithProduct(Facts(6, 1, kServer, kX64, 7600), 25),
         L"Microsoft Windows Server 2008 R2 Small Business Server Premium Edition (build 7600), 64-bit"},
        // 6.3 has no name of its own, only the edition.
        {WithProduct(Facts(6, 3, kWorkstation, kX64, 9600), 4), L"Microsoft Enterprise Edition (build 9600), 64-bit"},
        // Product numbers outside the table, and no GetProductInfo at all.
        {WithProduct(Facts(6, 1, kWorkstation, kX64, 7601), 0), L"Microsoft Windows 7  (build 7601), 64-bit"},
        {WithProduct(Facts(6, 1, kWorkstation, kX64, 7601), 5), L"Microsoft Windows 7  (build 7601), 64-bit"},
        {Facts(6, 1, kWorkstation, kX64, 7601), L"Microsoft Windows 7  (build 7601), 64-bit"},
        // Word size only for x86 and x64.
        {WithProduct(Facts(6, 1, kServer, kItanium, 7601), 15),
         L"Microsoft Windows Server 2008 R2 Enterprise Edition for Itanium-based Systems (build 7601)"},
        // Above 6: no name, no edition, but the word size.
        {WithProduct(Facts(10, 0, kWorkstation, kX64, 19045), 48), L"Microsoft  (build 19045), 64-bit"},
        {Facts(10, 0, kWorkstation, kX86, 19045, L"SP9"), L"Microsoft  SP9 (build 19045), 32-bit"},
    };
    for (const Case& c : cases) EXPECT_EQ(Describe(c.facts), c.expected);
}

TEST(OsDescription, VersionFiveTables) {
    const OsFacts server2003 = Facts(5, 2, kServer, kX86, 3790);
    const OsFacts server2003_x64 = Facts(5, 2, kServer, kX64, 3790);
    const OsFacts server2003_ia64 = Facts(5, 2, kServer, kItanium, 3790);
    OsFacts r2 = WithSuite(server2003, 0x0002);
    r2.server_r2_metric = 1;
    struct Case {
        OsFacts facts;
        std::wstring expected;
    };
    const Case cases[] = {
        // No word size below 6.
        {WithSuite(Facts(5, 1, kWorkstation, kX86, 2600, L"Service Pack 3"), 0x0200),
         L"Microsoft Windows XP Home Edition Service Pack 3 (build 2600)"},
        {Facts(5, 1, kWorkstation, kX86, 2600), L"Microsoft Windows XP Professional (build 2600)"},
        {Facts(5, 0, kWorkstation, kX86, 2195), L"Microsoft Windows 2000 Professional (build 2195)"},
        {WithSuite(Facts(5, 0, kServer, kX86, 2195), 0x0082), L"Microsoft Windows 2000 Datacenter Server (build 2195)"},
        {WithSuite(Facts(5, 0, kServer, kX86, 2195), 0x0002), L"Microsoft Windows 2000 Advanced Server (build 2195)"},
        {Facts(5, 0, kServer, kX86, 2195), L"Microsoft Windows 2000 Server (build 2195)"},
        {Facts(5, 3, kServer, kX86, 1), L"Microsoft  (build 1)"},
        // 5.2: the name, then the server edition.
        {WithSuite(server2003, 0x2000), L"Microsoft Windows Storage Server 2003Standard Edition (build 3790)"},
        {WithSuite(server2003, 0x8000 | 0x0400), L"Microsoft Windows Home ServerWeb Edition (build 3790)"},
        {r2, L"Microsoft Windows Server 2003 R2, Enterprise Edition (build 3790)"},
        {Facts(5, 2, kWorkstation, kX64, 3790, L"Service Pack 2"),
         L"Microsoft Windows XP Professional x64 Edition Service Pack 2 (build 3790)"},
        {WithSuite(server2003, 0x4000 | 0x0080), L"Microsoft Windows Server 2003, Compute Cluster Edition (build 3790)"},
        {WithSuite(server2003, 0x0080 | 0x0002), L"Microsoft Windows Server 2003, Datacenter Edition (build 3790)"},
        {server2003, L"Microsoft Windows Server 2003, Standard Edition (build 3790)"},
        {WithSuite(server2003_x64, 0x0080), L"Microsoft Windows Server 2003, Datacenter x64 Edition (build 3790)"},
        {WithSuite(server2003_x64, 0x0002), L"Microsoft Windows Server 2003, Enterprise x64 Edition (build 3790)"},
        {server2003_x64, L"Microsoft Windows Server 2003, Standard x64 Edition (build 3790)"},
        {WithSuite(server2003_ia64, 0x0080),
         L"Microsoft Windows Server 2003, Datacenter Edition for Itanium-based Systems (build 3790)"},
        {WithSuite(server2003_ia64, 0x0002),
         L"Microsoft Windows Server 2003, Enterprise Edition for Itanium-based Systems (build 3790)"},
        {server2003_ia64, L"Microsoft Windows Server 2003,  (build 3790)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Describe(c.facts), c.expected);
}

TEST(OsDescription, CutAtTheCapacityAndStillTrue) {
    const OsFacts win7 = WithProduct(Facts(6, 1, kWorkstation, kX64, 7601, L"Service Pack 1"), 1);
    EXPECT_EQ(Describe(win7, 16), L"Microsoft Windo");
    EXPECT_EQ(Describe(win7, 1), L"");
    EXPECT_EQ(Describe(win7, 11), L"Microsoft ");
    const std::wstring whole = L"Microsoft Windows 7 Ultimate Edition Service Pack 1 (build 7601), 64-bit";
    EXPECT_EQ(Describe(win7, whole.size() + 1), whole);
    EXPECT_EQ(Describe(win7, whole.size()), whole.substr(0, whole.size() - 1));
}

TEST(OsDescription, RefusedFactsLeaveTheBufferUntouched) {
    OsFacts not_nt = Facts(6, 1, kWorkstation, kX64, 7601);
    not_nt.platform_id = 1;
    const OsFacts nt4 = Facts(4, 0, kWorkstation, kX86, 1381);
    const OsFacts win7 = Facts(6, 1, kWorkstation, kX64, 7601);
    for (const OsFacts& f : {not_nt, nt4}) {
        wchar_t buf[32] = L"untouched";
        EXPECT_FALSE(korv::DescribeOs(f, buf, 32));
        EXPECT_STREQ(buf, L"untouched");
    }
    // A buffer that can take nothing is no description either.
    wchar_t buf[4] = L"abc";
    EXPECT_FALSE(korv::DescribeOs(win7, buf, 0));
    EXPECT_FALSE(korv::DescribeOs(win7, buf, std::size_t{2147483648u}));
    EXPECT_FALSE(korv::DescribeOs(win7, nullptr, 16));
    EXPECT_STREQ(buf, L"abc");
}

TEST(OsDescription, DescribesTheRunningSystem) {
    wchar_t buf[512] = {};
    ASSERT_TRUE(GetOsDescription(buf, 512));
    const std::wstring text = buf;
    std::printf("this system: %s\n", korvtest::Narrow(text).c_str());
    EXPECT_EQ(text.rfind(L"Microsoft ", 0), 0u);
    EXPECT_NE(text.find(L" (build "), std::wstring::npos);
    // The system's width, not the program's: a 64-bit program runs only on a
    // 64-bit system, a 32-bit one on either (under WOW64 on a 64-bit system).
    BOOL wow64 = FALSE;
    ASSERT_TRUE(::IsWow64Process(::GetCurrentProcess(), &wow64));
    const bool system64 = sizeof(void*) == 8 || wow64;
    EXPECT_EQ(text.substr(text.size() - 8), system64 ? L", 64-bit" : L", 32-bit");

    wchar_t small[16];
    std::wmemset(small, L'#', 16);
    ASSERT_TRUE(GetOsDescription(small, 16));
    EXPECT_EQ(std::wstring(small), text.substr(0, 15));
}
