#include "util/file_version.h"

#include <windows.h>

#include <cwchar>
#include <new>
#include <vector>

#include "log/debug_stream.h"

namespace {

bool fail(const wchar_t* message) {
    wdebug_out << L"DAZ: " << message << std::endl;
    return false;
}

struct Translation {
    WORD language;
    WORD code_page;
};

}  // namespace

bool GetFileVersionString(const std::wstring& path, std::wstring& result) {
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), nullptr);
    if (size == 0) return fail(L"GetFileVersionInfoSize size is 0");

    std::vector<unsigned char> block;
    try {
        block.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return fail(L"lpData is NULL");
    }
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
        return fail(L"GetFileVersionInfo reture value is 0");

    void* table = nullptr;
    UINT table_len = 0;
    if (!::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &table, &table_len) || table == nullptr)
        return fail(L"VerQueryValue query translation value is 0");
    // A table without one whole entry has no language to read.
    if (table_len < sizeof(Translation)) return fail(L"VerQueryValue translation table is empty");
    const Translation* first = static_cast<const Translation*>(table);

    wchar_t sub_block[260] = {};
    std::swprintf(sub_block, 260, L"\\StringFileInfo\\%04x%04x\\FileVersion", first->language, first->code_page);

    void* value = nullptr;
    UINT value_len = 0;
    if (!::VerQueryValueW(block.data(), sub_block, &value, &value_len) || value == nullptr)
        return fail(L"VerQueryValue reture value is 0");
    if (value_len == 0) return fail(L"VerQueryValue FileVersion value is empty");

    // value_len counts characters, the terminator included when there is one.
    const wchar_t* text = static_cast<const wchar_t*>(value);
    UINT len = 0;
    while (len < value_len && text[len] != L'\0') ++len;
    std::wstring version(text, len);
    for (wchar_t& ch : version)
        if (ch == L',') ch = L'.';
    result = version;
    return true;
}
