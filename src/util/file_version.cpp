#include "util/file_version.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "log/daz_lines.h"
#include "log/debug_stream.h"
#include "util/bounded_format.h"

namespace {

bool fail(const char* line) {
    korv::daz::WriteLine(wdebug_out, line);
    return false;
}

// One entry of "\VarFileInfo\Translation": language, then code page.
struct Translation {
    WORD language;
    WORD code_page;
};

}  // namespace

namespace {

// The "FileVersion" text from a version-information block. `block` is
// writable and has the room GetFileVersionInfo gives (VerQueryValue may
// convert inside it). Failures return false; with `quiet` they write no line.
bool QueryVersion(void* block, std::wstring& result, bool quiet) {
    const auto failed = [quiet](const char* line) { return quiet ? false : fail(line); };
    void* table = nullptr;
    UINT table_bytes = 0;
    if (!::VerQueryValueW(block, L"\\VarFileInfo\\Translation", &table, &table_bytes))
        return failed(korv::daz::kVersionNoTranslation);
    // A table too short for one entry would have us read past what the
    // resource holds.
    if (table == nullptr || table_bytes < sizeof(Translation))
        return failed(korv::daz::kVersionShortTranslation);

    const Translation first = *static_cast<const Translation*>(table);
    wchar_t sub_block[260] = {};
    korv::format_bounded_w(sub_block, 260, L"\\StringFileInfo\\%04x%04x\\FileVersion",
                           static_cast<unsigned>(first.language), static_cast<unsigned>(first.code_page));

    void* value = nullptr;
    UINT value_chars = 0;
    if (!::VerQueryValueW(block, sub_block, &value, &value_chars)) return failed(korv::daz::kVersionValueZero);
    // With the length 0 the pointer names whatever follows the value.
    if (value == nullptr || value_chars == 0) return failed(korv::daz::kVersionLengthZero);

    // The length counts the terminator when there is one; never read past it.
    const wchar_t* text = static_cast<const wchar_t*>(value);
    std::wstring version(text, wcsnlen(text, value_chars));
    for (wchar_t& c : version)
        if (c == L',') c = L'.';
    result.swap(version);
    return true;
}

}  // namespace

bool GetFileVersionString(const std::wstring& path, std::wstring& result) {
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), nullptr);
    if (size == 0) return fail(korv::daz::kVersionSizeZero);

    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size]());
    if (!block) return fail(korv::daz::kVersionNoMemory);

    if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.get()))
        return fail(korv::daz::kVersionInfoZero);
    return QueryVersion(block.get(), result, false);
}

bool GetModuleVersionString(HMODULE module, const std::wstring& path, std::wstring& result) {
    // RT_VERSION, spelled without the UNICODE switch it depends on.
    const HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(VS_VERSION_INFO), MAKEINTRESOURCEW(16));
    const DWORD bytes = resource != nullptr ? ::SizeofResource(module, resource) : 0;
    const HGLOBAL loaded = bytes != 0 ? ::LoadResource(module, resource) : nullptr;
    const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (data != nullptr) {
        // A writable copy with the room GetFileVersionInfo would give: twice
        // the resource, for a conversion VerQueryValue may make inside it.
        std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[static_cast<size_t>(bytes) * 2 + 4]());
        if (block) {
            std::memcpy(block.get(), data, bytes);
            if (QueryVersion(block.get(), result, true)) return true;
        }
    }
    // Whatever the image did not answer, the file answers as it always did,
    // with its own line for each failure.
    return GetFileVersionString(path, result);
}
